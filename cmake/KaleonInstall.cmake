# What `cmake --install` adds beside the targets' own install rules (library/, builder/, tools/,
# Repository/): the CMake package, the pkg-config file, and the Debian package made by cpack.
include(CMakePackageConfigHelpers)

set(KALEON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kaleon)
install(EXPORT KaleonTargets NAMESPACE Kaleon:: DESTINATION ${KALEON_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KaleonConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/KaleonConfig.cmake
  INSTALL_DESTINATION ${KALEON_CMAKE_DIR})
# Modules compiled against one major version carry its class layouts; another major version
# refuses them, so the package answers only for its own major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/KaleonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/KaleonConfig.cmake
  ${CMAKE_BINARY_DIR}/package/KaleonConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/KaleonModule.cmake
  ${CMAKE_CURRENT_LIST_DIR}/KaleonModule.map
  DESTINATION ${KALEON_CMAKE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/kaleon.pc.in ${CMAKE_BINARY_DIR}/package/kaleon.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/kaleon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `cpack` in the build directory: kaleon_<version>_amd64.deb, installed under /usr (the repository
# keeps its own absolute path). Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the CMake
# package and the pkg-config file name the packaged paths.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaleon)
set(CPACK_PACKAGE_VENDOR "Kaleon")
set(CPACK_PACKAGE_CONTACT "Kaleon developers <kaleon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D user-interface library with its scene builder KaleonBuilder")
set(CPACK_PACKAGE_DESCRIPTION
  "libKaleon draws scenes of 3D user-interface objects with OpenGL, with its own object runtime,\n\
plug-in modules and the scene builder KaleonBuilder. The package holds the library, its headers,\n\
the CMake package and pkg-config file for building modules and programs, KaleonBuilder, the tools\n\
and the module repository with its sample sky.")
# Install through DESTDIR under CMAKE_INSTALL_PREFIX, so that the repository's absolute path lands
# in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped, as Debian ships binaries; the build tree keeps the debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for libKaleon.so.0.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg-shlibdeps finds the libraries the binaries link; these are what it cannot see: GL and GLU
# for building against the package (the CMake package and kaleon.pc ask for them), Mesa's drivers
# (loaded at run time, for X11 and headless drawing) and the default font. A compiler, CMake and
# pkg-config are what module writers want.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl-dev, libglu1-mesa-dev, libgl1-mesa-dri, libegl-mesa0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++, cmake, pkg-config")
include(CPack)
