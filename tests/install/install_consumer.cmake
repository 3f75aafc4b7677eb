# cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DLIBDIR=... -DBINDIR=... -DCXX=... [-DCXXFLAGS=...] -DGENERATOR=...
#       -DMAKE_PROGRAM=... -DPKG_CONFIG=... [-DREADME=... -DMCS=... -DMONO=... -DREADME_EXAMPLE=... -DMONO_ENV=...]
#       -P install_consumer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cmake --install" DIR ${WORK} COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/staged)
# Nothing may still point at the place it was installed to, nor at the build tree.
file(RENAME ${WORK}/staged ${WORK}/moved)
set(prefix ${WORK}/moved)
set(ENV{QUARRIN_CAMERA_STATE_DIR} ${WORK}/state)
unset(ENV{LD_LIBRARY_PATH})

# bin/ holds programs only.
file(GLOB programs ${prefix}/${BINDIR}/*)
foreach(program ${programs})
  execute_process(COMMAND readelf -l ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE headers ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT headers MATCHES "program interpreter")
    message(FATAL_ERROR "${program} is not a program")
  endif()
endforeach()

# Every shared object and program of ours finds its libraries relative to itself.
file(GLOB elves ${prefix}/${LIBDIR}/lib*.so.*.*.* ${prefix}/${LIBDIR}/quarrin-laser/lib*.so.*.*.*
     ${prefix}/lib/cli/quarrin-laser-sdk/*.so ${programs})
foreach(file ${elves})
  execute_process(COMMAND readelf -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} is not an ELF file")
  endif()
  string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^\n]*\\[([^]]*)\\]" found "${dynamic}")
  if(NOT found)
    message(FATAL_ERROR "${file} has no RUNPATH")
  endif()
  # An empty entry would mean the current folder.
  set(runpath "${CMAKE_MATCH_2}")
  if(NOT runpath MATCHES "^\\$ORIGIN(/[^:]*)?(:\\$ORIGIN(/[^:]*)?)*$")
    message(FATAL_ERROR "${file}: RUNPATH '${runpath}' is not made of $ORIGIN-relative entries")
  endif()
endforeach()
foreach(library QuarrinLaserSDK QuarrinLaserCamera)
  run("readelf ${library}" COMMAND readelf -d ${prefix}/${LIBDIR}/lib${library}.so OUT dynamic)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${library}\\.so\\.1\\]")
    message(FATAL_ERROR "lib${library}.so has not the SONAME lib${library}.so.1:\n${dynamic}")
  endif()
endforeach()

# The sample runs from the moved tree.
file(MAKE_DIRECTORY ${WORK}/first_scan)
run("first_scan" DIR ${WORK}/first_scan COMMAND ${prefix}/${BINDIR}/first_scan 0 out OUT out)
if(NOT out MATCHES "disconnected: 0" OR NOT EXISTS ${WORK}/first_scan/out/profile.pcd)
  message(FATAL_ERROR "first_scan from the installed tree:\n${out}")
endif()

# A failure is told with its meaning.
execute_process(COMMAND ${prefix}/${BINDIR}/first_scan 9 WORKING_DIRECTORY ${WORK}/first_scan
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "connect to sensor 9 failed: -100 \\(no sensor connected")
  message(FATAL_ERROR "first_scan 9 (no such sensor) exited ${rc}:\n${out}")
endif()

# A consumer through the CMake package...
run("configuring the CMake consumer" DIR ${WORK} COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-consumer
    -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the CMake consumer" DIR ${WORK} COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-consumer)
# ...and one through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" DIR ${WORK} COMMAND ${PKG_CONFIG} --cflags --libs quarrin-laser-sdk quarrin-laser-camera OUT flags)
run("pkg-config" DIR ${WORK} COMMAND ${PKG_CONFIG} --variable=resultbuffers quarrin-laser-sdk OUT buffers)
run("pkg-config" DIR ${WORK} COMMAND ${PKG_CONFIG} --variable=libdir quarrin-laser-sdk OUT libdir)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(sanitize UNIX_COMMAND "${CXXFLAGS}")
string(STRIP "${buffers}" buffers)
string(STRIP "${libdir}" libdir)
file(MAKE_DIRECTORY ${WORK}/pkg-config-consumer)
run("building the pkg-config consumer" DIR ${WORK} COMMAND ${CXX} -std=c++17 ${sanitize}
    -o ${WORK}/pkg-config-consumer/consumer ${CONSUMER}/consumer.cpp ${buffers} ${flags} -Wl,-rpath,${libdir})

foreach(consumer cmake-consumer pkg-config-consumer)
  set(program ${WORK}/${consumer}/consumer)
  run("readelf ${consumer}" COMMAND readelf -d ${program} OUT dynamic)
  if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libQuarrinLaserSDK\\.so\\.1\\]")
    message(FATAL_ERROR "${consumer} does not need libQuarrinLaserSDK.so.1:\n${dynamic}")
  endif()
  run("${consumer}" DIR ${WORK} COMMAND ${program} OUT out)
  if(NOT out MATCHES "^consumer: R07A1XJ0001 [1-9][0-9]* points\n$")
    message(FATAL_ERROR "${consumer}:\n${out}")
  endif()
  message(STATUS "${consumer}: ${out}")
endforeach()

# The README's C# example, from a folder of its own, against the installed assembly.
if(README)
  # mcs -pkg: finds the assembly through the .pc file.
  run("pkg-config" DIR ${WORK} COMMAND ${PKG_CONFIG} --libs quarrin-laser-sdk-cli OUT reference)
  string(STRIP "${reference}" reference)
  string(REGEX REPLACE "^-r:" "" assembly "${reference}")
  if(NOT reference MATCHES "^-r:.*/QuarrinLaserSDKCLR\\.dll$" OR NOT EXISTS "${assembly}")
    message(FATAL_ERROR "pkg-config --libs quarrin-laser-sdk-cli names no installed assembly: ${reference}")
  endif()
  string(REPLACE "|" ";" MONO_ENV "${MONO_ENV}")
  run("the C# example" DIR ${WORK} COMMAND ${CMAKE_COMMAND} -E env ${MONO_ENV}
      ${CMAKE_COMMAND} -DREADME=${README} -DBIN=${prefix}/lib/cli/quarrin-laser-sdk -DPROGRAM_DIR=${WORK}/csharp
      -DWORK=${WORK}/csharp-run -DMCS=${MCS} -DMONO=${MONO} -P ${README_EXAMPLE} OUT out)
  message(STATUS "C# example: ${out}")
endif()
file(REMOVE_RECURSE ${WORK})
