# Installed layout (cmake --install and the Debian packages alike):
#   bin/                       programs only: QuarrinLaser, first_scan
#   include/QuarrinLaser/      public headers of the SDK and the camera layer
#   lib/<multiarch>/           the SDK and camera libraries (versioned SONAMEs), CMake package, pkg-config files
#   lib/<multiarch>/quarrin-laser/   the application's private widget library
#   lib/cli/quarrin-laser-sdk/ the .NET assembly with its native glue beside it, where DllImport looks
#   share/quarrin-laser/       what the application reads: message texts and the soft.ini each user starts from
#   share/QuarrinLaserSDK/     QuarrinLaserResultBuffers.cpp, compiled into consumers
#   share/doc/<package>/       copyright and changelog of each package
#   share/man/man1/            manual pages of the two programs
# Every RUNPATH is $ORIGIN-relative, so an installed tree, or a copy of it, works wherever it lies.
include(CMakePackageConfigHelpers)

set(QL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/QuarrinLaser)
set(QL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuarrinLaserSDK)
set(QL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/QuarrinLaserSDK)
set(QL_INSTALL_APPDATADIR ${CMAKE_INSTALL_DATADIR}/quarrin-laser)
set(QL_INSTALL_PRIVATELIBDIR ${CMAKE_INSTALL_LIBDIR}/quarrin-laser)
set(QL_INSTALL_CLIDIR lib/cli/quarrin-laser-sdk)

# Package names, also the folders under share/doc. The library package is named after the SONAME, so that a
# later major version installs beside this one.
set(QL_PACKAGE_RUNTIME libquarrinlasersdk${PROJECT_VERSION_MAJOR})
set(QL_PACKAGE_DEV libquarrinlasersdk-dev)
set(QL_PACKAGE_TOOLS quarrin-laser-tools)
set(QL_PACKAGE_APP quarrin-laser)
set(QL_PACKAGE_CLR libquarrinlasersdk-cil)

function(ql_rpath_to var from to)
  file(RELATIVE_PATH relative /${from} /${to})
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(${var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${var} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()
# Programs find the libraries below them in lib/, or beside them when an application folder is copied flat.
ql_rpath_to(QL_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
set(QL_PROGRAM_RPATH "${QL_BIN_TO_LIB};$ORIGIN")

# The SONAME carries the major version; the file name the version GetSdkVersionString reports (V1.00.05).
set(QL_SHARED_LIBRARIES QuarrinLaserSDK QuarrinLaserCamera)
if(TARGET QuarrinQtWidgets)
  list(APPEND QL_SHARED_LIBRARIES QuarrinQtWidgets)
endif()
set_target_properties(${QL_SHARED_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")

# Licence and changelog of one package: share/doc/<package>/copyright (machine-readable) and changelog.gz.
# The changelog is compressed here, without a time stamp, as Debian wants it.
set(QL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${QL_CHANGELOG_GZ} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
function(ql_install_package_docs component package licence)
  install(FILES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/copyright.${licence}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} RENAME copyright COMPONENT ${component})
  install(FILES ${QL_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# Manual pages, compressed the same way.
function(ql_install_man page component)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${page}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed")
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# --- SDK and camera layer: runtime and development files -------------------------------------------------------
install(TARGETS QuarrinLaserSDK QuarrinLaserCamera EXPORT QuarrinLaserSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${QL_INSTALL_INCLUDEDIR})
ql_install_package_docs(runtime ${QL_PACKAGE_RUNTIME} mit)
foreach(target QuarrinLaserSDK QuarrinLaserCamera)
  get_target_property(dir ${target} SOURCE_DIR)
  install(DIRECTORY ${dir}/include/ DESTINATION ${QL_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()
ql_install_package_docs(dev ${QL_PACKAGE_DEV} mit)

# The result-buffer code is compiled into its callers (the application and the binding do the same), so it ships
# as source: QuarrinLaserSDK::ResultBuffers adds it to a consumer's target.
get_target_property(QL_RESULT_BUFFERS_SOURCE QuarrinLaserSDKResultBuffers SOURCES)
get_target_property(QL_SDK_DIR QuarrinLaserSDKResultBuffers SOURCE_DIR)
list(TRANSFORM QL_RESULT_BUFFERS_SOURCE PREPEND ${QL_SDK_DIR}/)
install(FILES ${QL_RESULT_BUFFERS_SOURCE} DESTINATION ${QL_INSTALL_DATADIR} COMPONENT dev)
set(QL_RESULT_BUFFERS_INSTALLED ${QL_INSTALL_DATADIR}/QuarrinLaserResultBuffers.cpp)

install(EXPORT QuarrinLaserSDKTargets NAMESPACE QuarrinLaserSDK:: DESTINATION ${QL_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuarrinLaserSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuarrinLaserSDKConfig.cmake
  INSTALL_DESTINATION ${QL_INSTALL_CMAKEDIR}
  PATH_VARS QL_RESULT_BUFFERS_INSTALLED)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuarrinLaserSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuarrinLaserSDKConfig.cmake ${CMAKE_BINARY_DIR}/QuarrinLaserSDKConfigVersion.cmake
  DESTINATION ${QL_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: paths relative to the file itself, so a moved tree still answers.
file(RELATIVE_PATH QL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QL_PC_TO_PREFIX "${QL_PC_TO_PREFIX}")
foreach(pc sdk camera)
  if(pc STREQUAL "sdk")
    set(QL_PC_LIBRARY QuarrinLaserSDK)
    set(QL_PC_DESCRIPTION "Laser line sensor SDK: line extraction, geometry, device runtime and files")
  else()
    set(QL_PC_LIBRARY QuarrinLaserCamera)
    set(QL_PC_DESCRIPTION "Camera layer of the laser line sensor (CameraApi.h, SimulatedCameraControl.h)")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quarrin-laser.pc.in ${CMAKE_BINARY_DIR}/quarrin-laser-${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/quarrin-laser-${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# --- The SDK sample: what a new machine runs first ---------------------------------------------------------------
set_target_properties(first_scan PROPERTIES INSTALL_RPATH "${QL_PROGRAM_RPATH}")
install(TARGETS first_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
ql_install_man(first_scan.1 tools)
ql_install_package_docs(tools ${QL_PACKAGE_TOOLS} mit)

# --- Desktop application ----------------------------------------------------------------------------------------
if(TARGET QuarrinLaser)
  # Its widget library is nobody else's: a private folder, found through the program's RUNPATH.
  ql_rpath_to(QL_BIN_TO_PRIVATE ${CMAKE_INSTALL_BINDIR} ${QL_INSTALL_PRIVATELIBDIR})
  ql_rpath_to(QL_PRIVATE_TO_LIB ${QL_INSTALL_PRIVATELIBDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(QuarrinLaser PROPERTIES INSTALL_RPATH "${QL_BIN_TO_PRIVATE};${QL_PROGRAM_RPATH}")
  set_target_properties(QuarrinQtWidgets PROPERTIES INSTALL_RPATH "$ORIGIN;${QL_PRIVATE_TO_LIB}")
  install(TARGETS QuarrinLaser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(TARGETS QuarrinQtWidgets LIBRARY DESTINATION ${QL_INSTALL_PRIVATELIBDIR} COMPONENT app NAMELINK_SKIP)
  # What the application reads; each user's soft.ini starts as a copy of this one (see QuarrinLaserFolders).
  get_target_property(QL_GUI_DIR QuarrinLaser SOURCE_DIR)
  install(FILES ${QL_GUI_DIR}/resources/soft.ini ${QL_GUI_DIR}/resources/QuarrinLaserErrorCode.ini
          DESTINATION ${QL_INSTALL_APPDATADIR} COMPONENT app)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarrin-laser.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarrin-laser.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT app)
  ql_install_man(QuarrinLaser.1 app)
  ql_install_package_docs(app ${QL_PACKAGE_APP} gpl)
endif()

# --- .NET binding: where Mono libraries live, the glue beside the assembly, a .pc file for mcs -pkg: -------------
if(TARGET QuarrinLaserSDKCLRGlue)
  ql_rpath_to(QL_CLI_TO_LIB ${QL_INSTALL_CLIDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(QuarrinLaserSDKCLRGlue PROPERTIES INSTALL_RPATH "${QL_CLI_TO_LIB};$ORIGIN")
  install(TARGETS QuarrinLaserSDKCLRGlue LIBRARY DESTINATION ${QL_INSTALL_CLIDIR} COMPONENT clr)
  install(FILES ${QL_CLR_ASSEMBLY} DESTINATION ${QL_INSTALL_CLIDIR} COMPONENT clr)
  file(RELATIVE_PATH QL_PC_TO_CLI /${CMAKE_INSTALL_LIBDIR}/pkgconfig /${QL_INSTALL_CLIDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quarrin-laser-sdk-cli.pc.in ${CMAKE_BINARY_DIR}/quarrin-laser-sdk-cli.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/quarrin-laser-sdk-cli.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT clr)
  ql_install_package_docs(clr ${QL_PACKAGE_CLR} mit)
endif()
