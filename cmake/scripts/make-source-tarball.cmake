# Makes the source tarball kelvo-VERSION.tar.gz: the files git tracks, under
# kelvo-VERSION/, with owners, modes and times that depend on nothing but the
# commit, so every clone of it gives the same bytes.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DEPOCH=...
#         -P make-source-tarball.cmake
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")
find_package(Git REQUIRED)
find_program(GZIP gzip REQUIRED)

# The tarball holds what is committed, so that one commit names one tarball.
kelvo_git_changes(changes "${SOURCE_DIR}")
if(changes)
  message(FATAL_ERROR "Commit or stash these changes first:\n${changes}")
endif()

set(name "kelvo-${VERSION}")
set(tarball "${OUTPUT_DIR}/${name}.tar.gz")
execute_process(
  COMMAND "${GIT_EXECUTABLE}" ls-files -z
  COMMAND "${TAR}" --create ${KELVO_REPRODUCIBLE_TAR} --null --no-recursion
          --transform=s,^,${name}/, --file=- --files-from=-
  COMMAND "${GZIP}" --best --no-name
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_FILE "${tarball}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Made ${tarball}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${tarball}")
include("${CMAKE_CURRENT_LIST_DIR}/write-checksums.cmake")
