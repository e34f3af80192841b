# Puts the corresponding source beside every folder of released binaries:
# kelvo's source tarball; beside an .rpm, the source rpm it names, made of
# that tarball (make-source-rpm.cmake); and the Debian source package (its
# .dsc and the files it lists) of each component linked in under a copyleft
# licence that no exception lifts (the GNU LGPL's C library; not GCC's
# runtime, whose exception asks for nothing). They come from the source
# indices of the mirrors this system's apt uses, read into a list of this
# build's own, so the system's apt is left as it is; apt checks them against
# the signed indices and dscverify each file against its .dsc. Each folder's
# SHA256SUMS is written again to cover them.
#
#   SOURCE_DIR  the sources; build/*/ holds the release folders
#   FOLDERS     the names of those to fill, as a ","-list (default: the
#               environment's KELVO_SOURCES_FOLDERS, else every folder
#               under build/ with packages and a list of components)
#   TARBALL     kelvo's source tarball, made by the dist target
#   SPEC        the source rpm's spec, kelvo.spec, as packaging.cmake fills it in
#   RPMBUILD    rpmbuild, or nothing where rpm is not installed
#   MAINTAINER  the packager the source rpm names, as the .rpm does
#   WORK_DIR    where apt keeps its lists for this, and rpmbuild its files
#   VERSION, EPOCH
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/make-source-rpm.cmake")

find_program(APT_GET apt-get REQUIRED)
find_program(DSCVERIFY dscverify REQUIRED)
if(NOT RPMBUILD)
  message(STATUS "kelvo: rpmbuild not found (Debian's rpm): the sources hold no .src.rpm, "
                 "as the packages hold no .rpm")
endif()

# The system's deb sources as deb-src ones: its deb822 files and its
# one-line list alike.
set(apt "${WORK_DIR}/apt")
file(REMOVE_RECURSE "${apt}")
file(MAKE_DIRECTORY "${apt}/lists/partial" "${apt}/parts" "${apt}/cache/archives/partial")
set(deb_src "")
file(GLOB sources_files /etc/apt/sources.list.d/*.sources)
foreach(sources_file IN LISTS sources_files)
  file(READ "${sources_file}" stanzas)
  string(REGEX REPLACE "(^|\n)Types:[^\n]*" "\\1Types: deb-src" stanzas "${stanzas}")
  string(APPEND deb_src "${stanzas}\n\n")
endforeach()
file(WRITE "${apt}/parts/system.sources" "${deb_src}")
set(one_line "")
if(EXISTS /etc/apt/sources.list)
  file(STRINGS /etc/apt/sources.list lines REGEX "^deb ")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^deb " "deb-src " line "${line}")
    string(APPEND one_line "${line}\n")
  endforeach()
endif()
file(WRITE "${apt}/sources.list" "${one_line}")
set(apt_options
    -o "Dir::Etc::SourceList=${apt}/sources.list" -o "Dir::Etc::SourceParts=${apt}/parts"
    -o "Dir::State::Lists=${apt}/lists" -o "Dir::Cache=${apt}/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root -qq)
execute_process(COMMAND "${APT_GET}" ${apt_options} update COMMAND_ERROR_IS_FATAL ANY)

if(NOT DEFINED FOLDERS)
  set(FOLDERS "$ENV{KELVO_SOURCES_FOLDERS}")
endif()
if(FOLDERS)
  string(REPLACE "," ";" folders "${FOLDERS}")
  list(TRANSFORM folders PREPEND "${SOURCE_DIR}/build/")
else()
  file(GLOB folders LIST_DIRECTORIES true "${SOURCE_DIR}/build/*")
endif()
foreach(folder IN LISTS folders)
  if(NOT EXISTS "${folder}/SHA256SUMS" OR NOT EXISTS "${folder}/kelvo-components.tsv")
    continue()
  endif()
  # This commit's tarball, not one an earlier run left.
  get_filename_component(tarball_name "${TARBALL}" NAME)
  set(tarball "${folder}/${tarball_name}")
  if(NOT tarball PATH_EQUAL TARBALL)
    file(COPY_FILE "${TARBALL}" "${tarball}" ONLY_IF_DIFFERENT)
  endif()
  kelvo_read_components("${folder}/kelvo-components.tsv")
  file(GLOB rpms "${folder}/kelvo-${VERSION}-*.rpm")
  list(FILTER rpms EXCLUDE REGEX "\\.src\\.rpm$")
  if(rpms AND RPMBUILD)
    kelvo_make_source_rpm(
      FOLDER "${folder}" TARBALL "${tarball}" SPEC "${SPEC}" LICENCE "${kelvo_licence}"
      PACKAGER "${MAINTAINER}" RPMBUILD "${RPMBUILD}" WORK_DIR "${WORK_DIR}" EPOCH "${EPOCH}")
  endif()
  set(fetched "")
  foreach(package IN LISTS kelvo_packages)
    set(source "${kelvo_${package}_source}=${kelvo_${package}_source_version}")
    # Copyleft is a GPL or LGPL term that no WITH follows.
    string(REGEX REPLACE "[A-Za-z0-9.+-]+ WITH [A-Za-z0-9.+-]+" "" bare
                         "${kelvo_${package}_licence}")
    if(NOT kelvo_${package}_linkage STREQUAL "static" OR NOT bare MATCHES "GPL"
       OR source IN_LIST fetched)
      continue()
    endif()
    list(APPEND fetched "${source}")
    execute_process(COMMAND "${APT_GET}" ${apt_options} source --download-only "${source}"
                    WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "kelvo: the mirrors give no source package ${source}, whose code "
                          "${folder} carries: its binaries cannot be released without it")
    endif()
    string(REGEX REPLACE "^[0-9]+:" "" bare_version "${kelvo_${package}_source_version}")
    set(dsc "${kelvo_${package}_source}_${bare_version}.dsc")
    execute_process(COMMAND "${DSCVERIFY}" --no-sig-check "${dsc}" WORKING_DIRECTORY "${folder}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "kelvo: ${folder} holds ${dsc} and the files it lists")
  endforeach()
  set(CPACK_PACKAGE_DIRECTORY "${folder}")
  set(CPACK_PACKAGE_VERSION "${VERSION}")
  set(CPACK_PACKAGE_FILES "")
  include("${CMAKE_CURRENT_LIST_DIR}/write-checksums.cmake")
endforeach()
