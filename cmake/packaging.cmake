# Packages made by cpack from the build folder: cpack -G DEB, cpack -G TGZ.
set(KELVO_MAINTAINER
    "kelvo maintainers <maintainers@kelvo.invalid>"
    CACHE STRING "Maintainer named in the packages, as Name <address>")

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR "the kelvo developers")
set(CPACK_PACKAGE_CONTACT "${KELVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greet the computer in Polish")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "kelvo writes the line \"Kelvo komputerze!\" to standard output and exits. "
       "It ignores its arguments, standard input and environment, and reports a "
       "failed write on standard error and in its exit status. License: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static kelvo needs nothing; a dynamic one needs what dpkg-shlibdeps finds.
find_program(KELVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVO_DPKG_SHLIBDEPS AND NOT KELVO_LINKS_STATICALLY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian-layout.cmake")
set(CPACK_KELVO_MANUAL "${CMAKE_INSTALL_MANDIR}/man1/kelvo.1")
set(CPACK_KELVO_LICENSE "${CMAKE_INSTALL_DOCDIR}/LICENSE")

include(CPack)
