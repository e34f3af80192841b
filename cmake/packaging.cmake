# Packages made by cpack from the build folder: a .deb, an .rpm and a tarball
# on Linux (the package workflow preset makes all three), a ZIP on Windows;
# and the targets dist (the source tarball) and image (the container image).
# Every fact the packages state is set here; what can be known only after
# the link (the components' licences) is added as cpack runs, by the
# scripts in scripts/ that it is given below, in this order:
#
#   cpack-config.cmake    for each package: the release's time, the RPM's licence
#   stage-package.cmake   the staged tree: the program's notes dropped, Debian's
#                         layout, modes and times
#   write-sbom.cmake      the bill of materials of the staged program (CycloneDX)
#   write-spdx.cmake      the same in SPDX 2.3
#   finish-deb.cmake      after packing: the .deb's Built-Using fields
#   sign-packages.cmake   after packing: the .deb and .rpm signed, with a key given
#   write-checksums.cmake after packing: SHA256SUMS, and its signature with a key given
#
# Uses KELVO_RELEASE_* (release.cmake), KELVO_LINKS_STATICALLY (static-link.cmake),
# KELVO_COMPONENTS and KELVO_DEBIAN_COPYRIGHT (third-party-notices.cmake) and the
# installed paths (build-facts.cmake).
set(KELVO_MAINTAINER
    "kelvo maintainers <maintainers@kelvo.invalid>"
    CACHE STRING "Maintainer named in the packages, as Name <address>")

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR "the kelvo developers")
set(CPACK_PACKAGE_CONTACT "${KELVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greet the computer with one line")
string(
  CONCAT CPACK_PACKAGE_DESCRIPTION
         "kelvo writes the line \"Kelvo komputerze!\", which greets the computer\n"
         "(the second word is Polish), to standard output and exits. It ignores its\n"
         "arguments, standard input and environment, so its output is the same on\n"
         "every run.\n"
         "\n"
         "When the line cannot be written, because standard output is closed,\n"
         "full, a broken pipe, or storage that fails when the file is closed,\n"
         "kelvo says so on standard error and exits with status 1, as the core\n"
         "utilities do.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# The packages name the machine they are for, never the one that built them
# (CPack's default for both). Debian's name for it is dpkg-architecture's,
# asked about the multiarch tuple the compiler's libraries are found under;
# RPM's is rpm's own for the same processor, and names the tarball and the
# bill of materials too. A cross build for a processor it lacks stops here.
set(kelvo_rpm_architecture_amd64 x86_64)
set(kelvo_rpm_architecture_arm64 aarch64)
set(kelvo_rpm_architecture_i386 i686)
set(kelvo_rpm_architecture_armhf armv7hl)
set(kelvo_rpm_architecture_armel armv5tel)
set(kelvo_rpm_architecture_ppc64el ppc64le)
set(kelvo_rpm_architecture_s390x s390x)
set(kelvo_rpm_architecture_riscv64 riscv64)
set(kelvo_rpm_architecture_mips64el mips64el)
set(KELVO_DEBIAN_ARCHITECTURE "")
set(kelvo_package_architecture "${CMAKE_SYSTEM_PROCESSOR}")
if(NOT WIN32)
  find_program(KELVO_DPKG_ARCHITECTURE dpkg-architecture)
  if(KELVO_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
      COMMAND "${KELVO_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
      OUTPUT_VARIABLE KELVO_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(DEFINED kelvo_rpm_architecture_${KELVO_DEBIAN_ARCHITECTURE})
    set(kelvo_package_architecture "${kelvo_rpm_architecture_${KELVO_DEBIAN_ARCHITECTURE}}")
  elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "kelvo: no package architecture known for the ${CMAKE_LIBRARY_ARCHITECTURE} "
                        "(Debian: '${KELVO_DEBIAN_ARCHITECTURE}') that ${CMAKE_CXX_COMPILER} "
                        "builds for: add it to cmake/packaging.cmake")
  endif()
endif()
set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${kelvo_package_architecture}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(KELVO_DPKG_DEB dpkg-deb)
  if(KELVO_DPKG_DEB)
    list(INSERT CPACK_GENERATOR 0 DEB)
  else()
    message(STATUS "kelvo: dpkg-deb not found (Debian's dpkg): packaging makes no .deb")
  endif()
  find_program(KELVO_RPMBUILD rpmbuild)
  if(KELVO_RPMBUILD)
    list(INSERT CPACK_GENERATOR 1 RPM)
  else()
    message(STATUS "kelvo: rpmbuild not found (Debian's rpm): packaging makes no .rpm")
  endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(KELVO_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${KELVO_DEBIAN_ARCHITECTURE}")
endif()
# A static kelvo needs nothing; a dynamic one needs what dpkg-shlibdeps finds.
find_program(KELVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVO_DPKG_SHLIBDEPS AND NOT KELVO_LINKS_STATICALLY AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# The .rpm's SOURCERPM names kelvo-VERSION-RELEASE.src.rpm, which the
# sources target makes from the spec below.
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Greet the computer with one line")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_ARCHITECTURE "${kelvo_package_architecture}")
# CPackRPM makes a package relocatable when either of these is on.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/rpm-changelog")
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
       "%define packager ${KELVO_MAINTAINER}"
       "%define _buildhost reproducible"
       "%define use_source_date_epoch_as_buildtime 1"
       "%define clamp_mtime_to_source_date_epoch 1"
       # The program is stripped already, as every package carries it; rpm's
       # own strip would give the .rpm other bytes than the rest.
       "%define __brp_strip %{nil}"
       "%define __brp_strip_comment_note %{nil}")
# The one record of changes is Debian's changelog; RPM gets it in its own form.
file(STRINGS "${KELVO_CHANGELOG}" debian_changelog)
set(rpm_changelog "")
foreach(line IN LISTS debian_changelog)
  if(line MATCHES "^kelvo \\(([^)]+)\\)")
    set(version "${CMAKE_MATCH_1}")
    set(entries "")
  elseif(line MATCHES "^  \\* (.*)")
    string(APPEND entries "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)")
    string(APPEND entries "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z]+), ([0-9]+) ([A-Z][a-z]+) ([0-9]+) ")
    set(day "${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}")
    string(APPEND rpm_changelog "* ${day} ${CMAKE_MATCH_1} - ${version}-1\n${entries}\n")
  endif()
endforeach()
file(WRITE "${PROJECT_BINARY_DIR}/rpm-changelog" "${rpm_changelog}")

# Read by the scripts below, which run inside cpack.
set(kelvo_scripts "${CMAKE_CURRENT_LIST_DIR}/scripts")
set(CPACK_PROJECT_CONFIG_FILE "${kelvo_scripts}/cpack-config.cmake")
set(CPACK_KELVO_SOURCE_DATE_EPOCH "${KELVO_RELEASE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS "${kelvo_scripts}/stage-package.cmake"
                            "${kelvo_scripts}/write-sbom.cmake" "${kelvo_scripts}/write-spdx.cmake")
# Where the install rules put them, as the build's facts say.
set(CPACK_KELVO_PROGRAM "${KELVO_BUILT_INSTALLED_PROGRAM}")
set(CPACK_KELVO_MANUAL "${KELVO_BUILT_INSTALLED_MANUAL}")
set(CPACK_KELVO_DOCDIR "${KELVO_INSTALL_DOCDIR}")
set(CPACK_KELVO_CHANGELOG "${KELVO_CHANGELOG}")
set(CPACK_KELVO_OBJCOPY "${CMAKE_OBJCOPY}")
if(KELVO_COMPONENTS)
  set(CPACK_KELVO_COMPONENTS "${KELVO_COMPONENTS}")
  set(CPACK_KELVO_DEBIAN_COPYRIGHT "${KELVO_DEBIAN_COPYRIGHT}")
  # The linker that links kelvo: CMAKE_LINKER is binutils' ld even where lld does.
  set(kelvo_linker "${CMAKE_LINKER}")
  if(KELVO_LINKS_IN_ORDER)
    set(kelvo_linker "${KELVO_LLD}")
  endif()
  set(CPACK_KELVO_TOOLS "${CMAKE_CXX_COMPILER}" "${kelvo_linker}" "${CMAKE_COMMAND}")
endif()
# lintian's overrides, each only where its finding arises: a static PIE's
# only for a static PIE, and Static-Built-Using's only where this system's
# lintian does not know that field (Debian 12's), so none goes unused.
if(KELVO_LINKS_STATICALLY)
  set(kelvo_unknown_fields ON)
  if(EXISTS /usr/share/lintian/data/fields/binary-fields)
    file(STRINGS /usr/share/lintian/data/fields/binary-fields kelvo_known REGEX
         "^Static-Built-Using$")
    if(kelvo_known)
      set(kelvo_unknown_fields OFF)
    endif()
  endif()
  set(kelvo_applies_shared-library-lacks-prerequisites ${KELVO_LINKS_STATIC_PIE})
  set(kelvo_applies_unknown-field ${kelvo_unknown_fields})
  file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides" kelvo_lines)
  set(kelvo_overrides "")
  set(kelvo_why "")
  foreach(line IN LISTS kelvo_lines)
    if(line MATCHES "^#")
      string(APPEND kelvo_why "${line}\n")
      continue()
    endif()
    string(REGEX REPLACE "^kelvo: ([^ ]+).*" "\\1" tag "${line}")
    if(NOT DEFINED kelvo_applies_${tag} OR kelvo_applies_${tag})
      string(APPEND kelvo_overrides "${kelvo_why}${line}\n")
    endif()
    set(kelvo_why "")
  endforeach()
  set(CPACK_KELVO_LINTIAN_OVERRIDES "${PROJECT_BINARY_DIR}/lintian-overrides")
  file(WRITE "${CPACK_KELVO_LINTIAN_OVERRIDES}" "${kelvo_overrides}")
endif()

# A .deb built again with the fields CPack lacks, then SHA256SUMS beside
# the packages, rewritten as each is made.
set(CPACK_POST_BUILD_SCRIPTS "${kelvo_scripts}/finish-deb.cmake" "${kelvo_scripts}/sign-packages.cmake"
                             "${kelvo_scripts}/write-checksums.cmake")

include(CPack)

# The source tarball, from what git tracks, beside the packages.
add_custom_target(
  dist
  COMMAND
    "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}"
    "-DVERSION=${PROJECT_VERSION}" "-DEPOCH=${KELVO_RELEASE_EPOCH}" -P
    "${kelvo_scripts}/make-source-tarball.cmake"
  VERBATIM)

# The corresponding source beside every release folder's binaries: kelvo's
# source tarball, the source rpm the .rpm names, made of it by this spec, and
# the Debian sources of the copyleft code they carry.
configure_file("${PROJECT_SOURCE_DIR}/packaging/kelvo.spec.in" kelvo.spec @ONLY)
add_custom_target(
  sources
  COMMAND
    "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DTARBALL=${PROJECT_BINARY_DIR}/kelvo-${PROJECT_VERSION}.tar.gz"
    "-DSPEC=${PROJECT_BINARY_DIR}/kelvo.spec" "-DRPMBUILD=${KELVO_RPMBUILD}"
    "-DMAINTAINER=${KELVO_MAINTAINER}"
    "-DWORK_DIR=${PROJECT_BINARY_DIR}" "-DVERSION=${PROJECT_VERSION}"
    "-DEPOCH=${KELVO_RELEASE_EPOCH}" -P "${kelvo_scripts}/fetch-sources.cmake"
  VERBATIM)
# The tarball it copies is this commit's.
add_dependencies(sources dist)

# The container image, this machine's kelvo and every cross-built one in
# one OCI archive, beside the packages: made from an amd64 tree, with each
# cross preset's tree beside it.
set(KELVO_IMAGE_CROSS "" CACHE STRING
    "Cross presets whose kelvo the image holds too (empty: each whose compiler is installed)")
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "amd64" AND NOT CMAKE_CROSSCOMPILING)
  # One argument on the script's command line.
  string(REPLACE ";" "," kelvo_image_cross "${KELVO_IMAGE_CROSS}")
  add_custom_target(
    image
    COMMAND
      "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}"
      "-DARCHITECTURE=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "-DCROSS=${kelvo_image_cross}"
      "-DVERSION=${PROJECT_VERSION}" "-DEPOCH=${KELVO_RELEASE_EPOCH}" -P
      "${kelvo_scripts}/make-image.cmake"
    DEPENDS kelvo
    VERBATIM)
endif()
