# Makes kelvo-VERSION-oci.tar: an OCI archive holding one image index with
# an amd64 and an arm64 image, each FROM scratch with kelvo, stripped as the
# packages carry it, and its licence and notices. Built by buildah (or
# podman) from the Containerfile, offline (scratch has nothing to pull), in
# a container store of its own that it removes afterwards. Every time in it
# is the release's, so the same sources and toolchain give the same index
# digest.
#
#   SOURCE_DIR  the sources, with the Containerfile
#   OUTPUT_DIR  this build folder, the amd64 one; where the archive goes
#   ARM64_DIR   the arm64 build folder, built here first if need be
#   VERSION, EPOCH
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")

find_program(BUILDER NAMES buildah podman)
if(NOT BUILDER)
  message(FATAL_ERROR "kelvo: the image needs buildah or podman: install Debian's buildah")
endif()
# The arm64 kelvo is the arm64 preset's, configured here if need be and
# brought up to date like this tree's.
if(NOT EXISTS "${ARM64_DIR}/CMakeCache.txt")
  execute_process(COMMAND "${CMAKE_COMMAND}" --preset arm64 WORKING_DIRECTORY "${SOURCE_DIR}"
                          OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${ARM64_DIR}" OUTPUT_QUIET
                        COMMAND_ERROR_IS_FATAL ANY)

set(revision unknown)
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  # Changes not committed make an image no commit describes.
  execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE changes
                  COMMAND_ERROR_IS_FATAL ANY)
  if(changes)
    string(APPEND revision "-dirty")
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

set(work "${OUTPUT_DIR}/image")
file(REMOVE_RECURSE "${work}")
set(store --root "${work}/store" --runroot "${work}/run" --storage-driver vfs)
set(archive "${OUTPUT_DIR}/kelvo-${VERSION}-oci.tar")
file(REMOVE "${archive}")
foreach(platform IN ITEMS amd64 arm64)
  set(tree "${OUTPUT_DIR}")
  if(platform STREQUAL "arm64")
    set(tree "${ARM64_DIR}")
  endif()
  # The context: kelvo as its packages carry it, stripped by the install
  # rules and without the toolchain's notes, beside its texts.
  set(context "${work}/linux-${platform}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR "${CMAKE_COMMAND}" --install "${tree}"
            --strip --prefix "${context}/staged" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${context}/staged/bin/kelvo" "${context}/kelvo")
  file(REMOVE_RECURSE "${context}/staged")
  file(STRINGS "${tree}/CMakeCache.txt" objcopy REGEX "^CMAKE_OBJCOPY:")
  string(REGEX REPLACE "^[^=]*=" "" objcopy "${objcopy}")
  execute_process(COMMAND "${objcopy}" --remove-section=.comment "${context}/kelvo"
                          COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${context}/LICENSE")
  file(COPY_FILE "${tree}/THIRD-PARTY-NOTICES.txt" "${context}/THIRD-PARTY-NOTICES.txt")
  file(COPY_FILE "${SOURCE_DIR}/Containerfile" "${context}/Containerfile")
  # COPY keeps the modes, which would otherwise follow the umask.
  file(CHMOD "${context}/kelvo" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD "${context}/LICENSE" "${context}/THIRD-PARTY-NOTICES.txt"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  kelvo_read_components("${tree}/kelvo-components.tsv")
  file(MAKE_DIRECTORY "${work}/tmp")
  execute_process(
    COMMAND
      "${CMAKE_COMMAND}" -E env "TMPDIR=${work}/tmp" "${BUILDER}" ${store} build --quiet
      --network none --timestamp ${EPOCH} --platform linux/${platform} --build-arg "VERSION=${VERSION}"
      --build-arg "CREATED=${created}" --build-arg "REVISION=${revision}"
      --build-arg "LICENSES=${kelvo_licence}" --file "${context}/Containerfile" --manifest
      kelvo-index "${context}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${work}/tmp" "${BUILDER}" ${store} manifest push
          --quiet --all --format oci kelvo-index "oci:${work}/layout:${VERSION}"
  COMMAND_ERROR_IS_FATAL ANY)
# The layout as an archive, as oci-archive: would write it but with the
# release's time on every entry, so the archive's bytes repeat too.
find_program(TAR NAMES gtar tar REQUIRED)
execute_process(
  COMMAND "${TAR}" --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
          --mode=u=rwX,go=rX --mtime=@${EPOCH} --file=${archive} .
  WORKING_DIRECTORY "${work}/layout" COMMAND_ERROR_IS_FATAL ANY)
# The contexts stay, for podman build by hand; the store goes.
file(REMOVE_RECURSE "${work}/store" "${work}/run" "${work}/tmp" "${work}/layout")
message(STATUS "Made ${archive}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${archive}")
include("${CMAKE_CURRENT_LIST_DIR}/checksums.cmake")
