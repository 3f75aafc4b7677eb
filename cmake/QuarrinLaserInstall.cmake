# Installed layout: include/QuarrinLaser/ the public headers; lib/ the SDK and camera libraries (versioned
# SONAMEs), the CMake package and the pkg-config file; bin/ the application with the files it reads beside it,
# first_scan, the .NET assembly and its glue. Every RUNPATH is $ORIGIN-relative, so an installed tree, or a copy
# of it, works wherever it lies.
include(CMakePackageConfigHelpers)

set(QL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/QuarrinLaser)
set(QL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuarrinLaserSDK)
set(QL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/QuarrinLaserSDK)
file(RELATIVE_PATH QL_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
# Programs find the libraries below them in lib/, or beside them when an application folder is copied flat.
set(QL_PROGRAM_RPATH "$ORIGIN/${QL_BIN_TO_LIB};$ORIGIN")

# The SONAME carries the major version; the file name the version GetSdkVersionString reports (V1.00.05).
set(QL_SHARED_LIBRARIES QuarrinLaserSDK QuarrinLaserCamera)
if(TARGET QuarrinQtWidgets)
  list(APPEND QL_SHARED_LIBRARIES QuarrinQtWidgets)
endif()
set_target_properties(${QL_SHARED_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")

# --- SDK and camera layer: runtime and development files -------------------------------------------------------
install(TARGETS QuarrinLaserSDK QuarrinLaserCamera EXPORT QuarrinLaserSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${QL_INSTALL_INCLUDEDIR})
foreach(target QuarrinLaserSDK QuarrinLaserCamera)
  get_target_property(dir ${target} SOURCE_DIR)
  install(DIRECTORY ${dir}/include/ DESTINATION ${QL_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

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

# The SDK sample: what a new machine runs first.
set_target_properties(first_scan PROPERTIES INSTALL_RPATH "${QL_PROGRAM_RPATH}")
install(TARGETS first_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# --- Desktop application ----------------------------------------------------------------------------------------
if(TARGET QuarrinLaser)
  set_target_properties(QuarrinLaser PROPERTIES INSTALL_RPATH "${QL_PROGRAM_RPATH}")
  install(TARGETS QuarrinLaser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(TARGETS QuarrinQtWidgets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT app NAMELINK_SKIP)
  # The files the application reads beside its executable.
  get_target_property(QL_GUI_DIR QuarrinLaser SOURCE_DIR)
  install(FILES ${QL_GUI_DIR}/resources/soft.ini ${QL_GUI_DIR}/resources/QuarrinLaserErrorCode.ini
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarrin-laser.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarrin-laser.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT app)
endif()

# --- .NET binding: the assembly with its glue beside it, where DllImport looks -----------------------------------
if(TARGET QuarrinLaserSDKCLRGlue)
  set_target_properties(QuarrinLaserSDKCLRGlue PROPERTIES INSTALL_RPATH "${QL_PROGRAM_RPATH}")
  install(TARGETS QuarrinLaserSDKCLRGlue LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clr)
  install(FILES ${QL_CLR_ASSEMBLY} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clr)
endif()
