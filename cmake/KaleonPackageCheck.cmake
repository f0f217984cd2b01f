# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): Debian packages install under /usr
# only, so a build configured for another prefix (the default /usr/local) is refused with a line.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KALEON_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Kaleon's Debian packages install under /usr, and this build installs under "
    "${CPACK_KALEON_INSTALL_PREFIX}: configure a build of its own with -DCMAKE_INSTALL_PREFIX=/usr "
    "for them (README, \"Installing\")")
endif()
