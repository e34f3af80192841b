# Makes the source tarball kelvo-VERSION.tar.gz: the files git tracks, under
# kelvo-VERSION/, and REVISION, the commit they are, with owners, modes and
# times that depend on nothing but the commit, so every clone of it gives
# the same bytes. A tree unpacked from it knows its commit from REVISION.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DEPOCH=...
#         -P make-source-tarball.cmake
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")
find_package(Git REQUIRED)
find_program(GZIP gzip REQUIRED)

if(NOT EXISTS "${SOURCE_DIR}/.git")
  message(FATAL_ERROR "kelvo: the source tarball is made from a git checkout, of what git "
                      "tracks; ${SOURCE_DIR} is not one (unpacked from a tarball, it already "
                      "is that tarball's content)")
endif()
# The tarball holds what is committed, so that one commit names one tarball.
kelvo_git_changes(changes "${SOURCE_DIR}")
if(changes)
  message(FATAL_ERROR "Commit or stash these changes first:\n${changes}")
endif()

set(name "kelvo-${VERSION}")
set(tarball "${OUTPUT_DIR}/${name}.tar.gz")
set(archive "${OUTPUT_DIR}/${name}.tar")
kelvo_git_revision(revision "${SOURCE_DIR}")
set(recorded "${OUTPUT_DIR}/source-revision")
file(MAKE_DIRECTORY "${recorded}")
file(WRITE "${recorded}/REVISION" "${revision}\n")
execute_process(
  COMMAND "${GIT_EXECUTABLE}" ls-files -z
  COMMAND "${TAR}" --create ${KELVO_REPRODUCIBLE_TAR} --null --no-recursion
          --transform=s,^,${name}/, --file=${archive} --files-from=-
  WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND "${TAR}" --append ${KELVO_REPRODUCIBLE_TAR} --transform=s,^,${name}/,
          --file=${archive} REVISION
  WORKING_DIRECTORY "${recorded}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${recorded}")
execute_process(COMMAND "${GZIP}" --best --no-name --force "${archive}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Made ${tarball}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${tarball}")
include("${CMAKE_CURRENT_LIST_DIR}/write-checksums.cmake")
