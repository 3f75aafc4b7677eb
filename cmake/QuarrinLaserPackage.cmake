# cpack -G DEB: one package per component. Library dependencies come from dpkg-shlibdeps; the packages of this
# tree depend on each other by exact version.
set(CPACK_PACKAGE_NAME quarrin-laser)
set(CPACK_PACKAGE_VENDOR "Quarrin")
set(CPACK_PACKAGE_CONTACT "Quarrin laser sensor team <laser@quarrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host software of the Quarrin 3-D laser line sensor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarrin.invalid/laser")
# Our own libraries are found in the staging tree; they belong to the runtime package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/runtime/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quarrin-laser-sdk)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "SDK and camera libraries of the Quarrin laser line sensor, with the sample first_scan\nLine extraction, geometry, device runtime and files; simulated GigE sensors stand in for the camera.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quarrin-laser-sdk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Development files of the Quarrin laser line sensor SDK\nPublic headers, the CMake package QuarrinLaserSDK and the pkg-config file quarrin-laser-sdk.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME quarrin-laser)
set(CPACK_COMPONENT_APP_DEPENDS runtime)
# Chinese texts of the window need a CJK font.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS fonts-wqy-microhei)
set(CPACK_DEBIAN_APP_DESCRIPTION
    "Desktop application of the Quarrin laser line sensor\nDrives one sensor: live line image and profile, stitched 3-D scans, parameters and saving.")

set(CPACK_DEBIAN_CLR_PACKAGE_NAME quarrin-laser-sdk-cli)
set(CPACK_COMPONENT_CLR_DEPENDS runtime)
set(CPACK_DEBIAN_CLR_PACKAGE_DEPENDS mono-runtime)
set(CPACK_DEBIAN_CLR_DESCRIPTION
    ".NET binding of the Quarrin laser line sensor SDK\nThe assembly QuarrinLaserSDKCLR.dll (Mono) and its native glue.")

include(CPack)
