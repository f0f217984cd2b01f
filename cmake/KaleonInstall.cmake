# What `cmake --install` adds beside the targets' own install rules (library/, builder/, tools/,
# Repository/): the CMake package, the pkg-config file, and the Debian packages made by cpack.
#
# Every install rule belongs to one component, one Debian package each:
#   runtime      libkaleon0      libKaleon.so.0 (the shared object and its SONAME link)
#   development  libkaleon-dev   headers, libKaleon.so, the CMake package, kaleon.pc, kaleon-new-module
#   builder      kaleon-builder  KaleonBuilder, kaleon-render, kaleon-archive-dump, the repository
include(CMakePackageConfigHelpers)

set(KALEON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kaleon)
install(EXPORT KaleonTargets NAMESPACE Kaleon:: DESTINATION ${KALEON_CMAKE_DIR} COMPONENT development)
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
  DESTINATION ${KALEON_CMAKE_DIR} COMPONENT development)

configure_file(${CMAKE_CURRENT_LIST_DIR}/kaleon.pc.in ${CMAKE_BINARY_DIR}/package/kaleon.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/kaleon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# `cpack` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr: libkaleon0_<version>_amd64.deb,
# libkaleon-dev_... and kaleon-builder_..., installed under /usr (the library into the multiarch
# directory the dynamic loader searches, the repository into <libdir>/kaleon/Repository, where
# the library looks for it by default). Another prefix is refused when packaging
# (cmake/KaleonPackageCheck.cmake): a package's files must not go into /usr/local.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaleon)
set(CPACK_PACKAGE_VENDOR "Kaleon")
set(CPACK_PACKAGE_CONTACT "Kaleon developers <kaleon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D user-interface library with its scene builder KaleonBuilder")
set(CPACK_KALEON_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/KaleonPackageCheck.cmake)
# Install through DESTDIR under CMAKE_INSTALL_PREFIX, so that the repository's absolute path lands
# in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped, as Debian ships binaries; the build tree keeps the debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development builder)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkaleon0)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkaleon-dev)
set(CPACK_DEBIAN_BUILDER_PACKAGE_NAME kaleon-builder)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_BUILDER_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "libKaleon, a library of 3D user-interface scenes drawn with OpenGL\n\
libKaleon draws scenes of 3D user-interface objects with OpenGL, with its own object runtime and\n\
plug-in modules. This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "libKaleon's headers, CMake package and pkg-config file\n\
What building modules and programs against libKaleon takes: the headers, the CMake package\n\
(find_package(Kaleon), kaleon_module()), kaleon.pc and kaleon-new-module.")
set(CPACK_COMPONENT_BUILDER_DESCRIPTION
  "KaleonBuilder, the scene builder of libKaleon, with its tools and modules\n\
KaleonBuilder assembles scenes of 3D user-interface objects interactively. With kaleon-render,\n\
kaleon-archive-dump and the module repository with its sample sky.")

# The packages' dependencies on each other are exact: modules and programs carry the library's
# class layouts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(kaleon_runtime_package "libkaleon0 (= ${PROJECT_VERSION})")
# dpkg-shlibdeps finds the libraries the binaries link (libKaleon.so.0 in the build tree, which no
# installed package provides: the builder's package names it itself). What it cannot see: Mesa's
# drivers (loaded at run time, for X11 and headless drawing) and the default font, for the
# library; GL and GLU for building against it (the CMake package and kaleon.pc ask for them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/library)  # where libKaleon is built
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libgl1-mesa-dri, libegl-mesa0, fonts-dejavu-core")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${kaleon_runtime_package}, libgl-dev, libglu1-mesa-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "g++, cmake, pkg-config")
set(CPACK_DEBIAN_BUILDER_PACKAGE_DEPENDS "${kaleon_runtime_package}")
# The shlibs file, and the trigger that runs ldconfig once dpkg has unpacked the library, so that
# the loader finds libKaleon.so.0 right after the install.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
include(CPack)
