# cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DLIBDIR=... -DCXX=... [-DCXXFLAGS=...] [-DAPP=ON] [-DLSAN_SUPP=...]
#       -P install_packages.cmake
# The Debian packages of a built tree, as an operator and an integrator use them: only programs in bin/; the
# installed application, started by a user with a fresh home, writes nowhere but into that home; a program
# built against the SDK and packaged with dpkg-shlibdeps depends on the SDK's library package.
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/packages ${WORK}/root)
# Packed from what the build made (the tree's install rules), into the build folder as the README does.
file(GLOB old ${BUILD}/*.deb)
if(old)
  file(REMOVE ${old})
endif()
run("cpack" DIR ${BUILD} COMMAND cpack -G DEB)
file(GLOB debs ${BUILD}/*.deb)
foreach(deb ${debs})
  get_filename_component(name ${deb} NAME)
  file(RENAME ${deb} ${WORK}/packages/${name})
endforeach()
file(GLOB debs ${WORK}/packages/*.deb)

set(sdk_package "")
foreach(deb ${debs})
  # bin/ holds programs and nothing else: no settings file, no library, no assembly.
  run("dpkg-deb -c" COMMAND dpkg-deb -c ${deb} OUT listing)
  string(REGEX MATCHALL "[^\n]*\\./usr/bin/[^\n]+" entries "${listing}")
  foreach(entry ${entries})
    if(NOT entry MATCHES "^-rwxr-xr-x ")
      message(FATAL_ERROR "${deb}: not a program in /usr/bin:\n${entry}")
    endif()
  endforeach()
  run("dpkg-deb -x" COMMAND dpkg-deb -x ${deb} ${WORK}/root)
  run("dpkg-deb -f" COMMAND dpkg-deb -f ${deb} Package OUT package)
  string(STRIP "${package}" package)
  if(listing MATCHES "libQuarrinLaserSDK\\.so\\.1 ->")
    set(sdk_package ${package})
    run("dpkg-deb -R" COMMAND dpkg-deb -R ${deb} ${WORK}/sdk-package)
  endif()
endforeach()
if(NOT sdk_package)
  message(FATAL_ERROR "no package holds libQuarrinLaserSDK.so.1:\n${debs}")
endif()
file(GLOB programs ${WORK}/root/usr/bin/*)
foreach(program ${programs})
  # A program has an interpreter; a library or a data file with its x bit set has none.
  execute_process(COMMAND readelf -l ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE headers ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT headers MATCHES "program interpreter")
    message(FATAL_ERROR "${program} is not a program")
  endif()
endforeach()

unset(ENV{LD_LIBRARY_PATH})
unset(ENV{XDG_CONFIG_HOME})
unset(ENV{XDG_STATE_HOME})
unset(ENV{QUARRIN_CAMERA_STATE_DIR})

if(APP)
  # The user's own folders, and folders that must stay as they are: the installed tree, the working folder and
  # the temporary folder.
  set(home ${WORK}/home)
  file(MAKE_DIRECTORY ${home}/run ${WORK}/cwd ${WORK}/tmp)
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(ENV{HOME} ${home})
  set(ENV{XDG_RUNTIME_DIR} ${home}/run)
  set(ENV{TMPDIR} ${WORK}/tmp)
  set(ENV{QT_QPA_PLATFORM} offscreen)
  set(ENV{QL_QUIT_AFTER_START} 1)
  if(LSAN_SUPP)
    set(ENV{LSAN_OPTIONS} "suppressions=${LSAN_SUPP}:print_suppressions=0")
  endif()
  file(GLOB_RECURSE installed LIST_DIRECTORIES true ${WORK}/root/*)

  run("QuarrinLaser" DIR ${WORK}/cwd COMMAND ${WORK}/root/usr/bin/QuarrinLaser)
  file(GLOB_RECURSE after LIST_DIRECTORIES true ${WORK}/root/* ${WORK}/cwd/* ${WORK}/tmp/*)
  list(REMOVE_ITEM after ${installed})
  if(after)
    message(FATAL_ERROR "the installed application wrote outside the user's home:\n${after}")
  endif()
  set(settings ${home}/.config/quarrin-laser/soft.ini)
  file(GLOB logs ${home}/.local/state/quarrin-laser/log/log_*)
  if(NOT EXISTS ${settings} OR NOT logs)
    file(GLOB_RECURSE written ${home}/*)
    message(FATAL_ERROR "no soft.ini in ~/.config/quarrin-laser or no log in ~/.local/state/quarrin-laser:\n${written}")
  endif()
  file(READ ${settings} copied)
  file(READ ${WORK}/root/usr/share/quarrin-laser/soft.ini shipped)
  if(NOT copied STREQUAL shipped)
    message(FATAL_ERROR "the user's soft.ini is not the installed one:\n${copied}")
  endif()

  # The operator's settings are theirs: a second start keeps them.
  file(WRITE ${settings} "[SavePath]\npointtype=2\n")
  run("QuarrinLaser, second start" DIR ${WORK}/cwd COMMAND ${WORK}/root/usr/bin/QuarrinLaser)
  file(READ ${settings} kept)
  if(NOT kept STREQUAL "[SavePath]\npointtype=2\n")
    message(FATAL_ERROR "a second start replaced the user's soft.ini:\n${kept}")
  endif()
endif()

# An integrator's program, built against the installed headers and library and packaged: dpkg-shlibdeps must
# find the SDK's package through its shlibs.
set(root ${WORK}/root/usr)
separate_arguments(sanitize UNIX_COMMAND "${CXXFLAGS}")
file(MAKE_DIRECTORY ${WORK}/consumer/debian)
run("building a consumer" COMMAND ${CXX} -std=c++17 ${sanitize} -o ${WORK}/consumer/consumer ${CONSUMER}/consumer.cpp
    ${root}/share/QuarrinLaserSDK/QuarrinLaserResultBuffers.cpp -I${root}/include/QuarrinLaser
    -L${root}/${LIBDIR} -lQuarrinLaserSDK -lQuarrinLaserCamera)
file(WRITE ${WORK}/consumer/debian/control
     "Source: consumer\nMaintainer: Integrator <integrator@example.invalid>\n\n"
     "Package: consumer\nArchitecture: any\nDescription: consumer of the SDK\n a test\n")
run("dpkg-shlibdeps" DIR ${WORK}/consumer
    COMMAND dpkg-shlibdeps -O -S${WORK}/sdk-package -l${WORK}/sdk-package/usr/${LIBDIR} consumer OUT depends)
if(NOT depends MATCHES "shlibs:Depends=([^\n]*, )?${sdk_package} \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "the consumer's dependencies do not name ${sdk_package}:\n${depends}")
endif()
message(STATUS "${depends}")
file(REMOVE_RECURSE ${WORK})
