# Makes the source tarball kelvo-VERSION.tar.gz: the files git tracks, under
# kelvo-VERSION/, with owners, modes and times that depend on nothing but the
# commit, so every clone of it gives the same bytes.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DEPOCH=... -P dist.cmake
find_package(Git REQUIRED)
find_program(TAR NAMES gtar tar REQUIRED)
find_program(GZIP gzip REQUIRED)

# The tarball holds what is committed, so that one commit names one tarball.
execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
                WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE changes COMMAND_ERROR_IS_FATAL ANY)
if(changes)
  message(FATAL_ERROR "Commit or stash these changes first:\n${changes}")
endif()

set(name "kelvo-${VERSION}")
set(tarball "${OUTPUT_DIR}/${name}.tar.gz")
# Sorted by name, owned by root, u=rw go=r (and x where git has it), every
# time the release's: GNU tar's settings for a reproducible archive.
execute_process(
  COMMAND "${GIT_EXECUTABLE}" ls-files -z
  COMMAND "${TAR}" --create --sort=name --format=gnu --null --no-recursion
          --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --mtime=@${EPOCH}
          --transform=s,^,${name}/, --file=- --files-from=-
  COMMAND "${GZIP}" --best --no-name
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_FILE "${tarball}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Made ${tarball}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${tarball}")
include("${CMAKE_CURRENT_LIST_DIR}/checksums.cmake")
