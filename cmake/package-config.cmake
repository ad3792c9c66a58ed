# Read by cpack before it packages.  A statically linked kox embeds copies
# of the C library, ncurses and libunistring that the distribution's
# security updates never reach, so it is not packaged.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KOX_STATIC)
  message(FATAL_ERROR "kox is linked statically in this build tree (KOX_STATIC_LIBS=ON): "
    "configure it with -DKOX_STATIC_LIBS=OFF, or run `make deb`, to build the Debian package")
endif()
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KOX_CURSES_UNDECLARED)
  message(FATAL_ERROR "kox loads ${CPACK_KOX_CURSES_UNDECLARED} at run time, and dpkg-shlibdeps was "
    "missing when the build tree was configured, so the package could not declare it: install "
    "dpkg-dev (scripts/install-deps --package) and configure again")
endif()
