# cpack -G DEB: one package per install component, all from one source package quarrin-laser.
#   libquarrinlasersdk1      the SDK and camera libraries (shlibs, ldconfig trigger)
#   libquarrinlasersdk-dev   headers, namelinks, CMake package, pkg-config files, the result-buffer source
#   quarrin-laser-tools      first_scan
#   quarrin-laser            the desktop application with its private widget library
#   libquarrinlasersdk-cil   the .NET assembly and its glue under /usr/lib/cli
# Binaries are stripped. Library dependencies on other packages come
# from dpkg-shlibdeps; the packages of this tree depend on each other by exact version.
set(CPACK_PACKAGE_NAME quarrin-laser)
set(CPACK_PACKAGE_VENDOR "Quarrin")
set(CPACK_PACKAGE_CONTACT "Quarrin laser sensor team <laser@quarrin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# No -dbgsym packages: CPack 3.25 lists build-tree paths in their md5sums, which dpkg and lintian reject.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quarrin-laser)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarrin.invalid/laser")
# Our own libraries are found in the staging tree (dpkg-shlibdeps finds no package for them there: the exact
# dependencies below name it).
set(QL_STAGING ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${QL_STAGING}/runtime/usr/${CMAKE_INSTALL_LIBDIR} ${QL_STAGING}/app/usr/${QL_INSTALL_PRIVATELIBDIR})

# shlibs for the libraries with a SONAME; ">=" lets a program built against 1.0.5 run with any later 1.x.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QL_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "SDK and camera libraries of the Quarrin laser line sensor
The SDK library libQuarrinLaserSDK.so.1 finds laser line sensors, connects to
one, sets its parameters and turns each camera image of the laser line into a
profile of X, Y and Z points: line extraction, geometry, filters, continuous
and hardware-triggered acquisition, recorded scans and point-cloud and image
files. libQuarrinLaserCamera.so.1 is the camera layer below it; today it
drives simulated GigE sensors, so that everything runs without hardware.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QL_PACKAGE_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "development files of the Quarrin laser line sensor SDK
Public headers of the SDK and the camera layer, the CMake package
QuarrinLaserSDK, the pkg-config files quarrin-laser-sdk and
quarrin-laser-camera, and the source QuarrinLaserResultBuffers.cpp that
programs compile in to keep copies of results.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QL_PACKAGE_TOOLS})
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "sample program of the Quarrin laser line sensor SDK
first_scan lists the sensors, connects to one, switches its laser on, takes
one profile, prints its point count and Z range and saves it as a point cloud
and a gray image.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME ${QL_PACKAGE_APP})
set(CPACK_COMPONENT_APP_DEPENDS runtime)
# Chinese texts of the window need a CJK font.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS fonts-wqy-microhei)
set(CPACK_DEBIAN_APP_DESCRIPTION
    "desktop application of the Quarrin laser line sensor
QuarrinLaser drives one sensor: the line image or the profile live,
continuous and hardware-triggered acquisition, stitched 3-D scans, the
sensor's parameters, network settings and region of interest, and saving of
point clouds and gray images. Its settings and logs go to the user's
XDG folders.")

set(CPACK_DEBIAN_CLR_PACKAGE_NAME ${QL_PACKAGE_CLR})
set(CPACK_DEBIAN_CLR_PACKAGE_SECTION cli-mono)
set(CPACK_COMPONENT_CLR_DEPENDS runtime)
set(CPACK_DEBIAN_CLR_PACKAGE_DEPENDS mono-runtime)
set(CPACK_DEBIAN_CLR_DESCRIPTION
    "Mono binding of the Quarrin laser line sensor SDK
The assembly QuarrinLaserSDKCLR.dll (namespace Dll_CSharp) with its native
glue library, under /usr/lib/cli/quarrin-laser-sdk. Compile against it with
mcs -pkg:quarrin-laser-sdk-cli.")

include(CPack)
