# Makes kelvo-VERSION-oci.tar: an OCI archive holding one image index with
# an amd64 and an arm64 image, each FROM scratch with kelvo and its licence
# and notices exactly as the platform's binary tarball ships them. Built by
# buildah (or podman) from the Containerfile, offline (scratch has nothing to
# pull), in a container store of its own that it removes afterwards. Every
# time in it is the release's, so the same sources and toolchain give the
# same index digest.
#
#   SOURCE_DIR  the sources, with the Containerfile
#   OUTPUT_DIR  this build folder, the amd64 one; where the archive goes
#   ARM64_DIR   the arm64 build folder, built here first if need be
#   VERSION, EPOCH
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")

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

kelvo_git_revision(revision "${SOURCE_DIR}")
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
  # The context: what the platform's binary tarball ships, made again by
  # cpack if the program is newer.
  file(STRINGS "${tree}/CPackConfig.cmake" package_name REGEX "^set\\(CPACK_PACKAGE_FILE_NAME ")
  string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" package_name "${package_name}")
  set(tarball "${tree}/${package_name}.tar.gz")
  if(NOT EXISTS "${tarball}" OR "${tree}/kelvo" IS_NEWER_THAN "${tarball}")
    execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G TGZ WORKING_DIRECTORY "${tree}" OUTPUT_QUIET
                            COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(context "${work}/linux-${platform}")
  file(MAKE_DIRECTORY "${context}")
  execute_process(COMMAND "${TAR}" --extract --gzip --file "${tarball}" --no-same-owner
                          WORKING_DIRECTORY "${context}" COMMAND_ERROR_IS_FATAL ANY)
  set(shipped "${context}/${package_name}")
  file(RENAME "${shipped}/bin/kelvo" "${context}/kelvo")
  foreach(text LICENSE THIRD-PARTY-NOTICES.txt)
    file(RENAME "${shipped}/share/doc/kelvo/${text}" "${context}/${text}")
  endforeach()
  file(REMOVE_RECURSE "${shipped}")
  file(COPY_FILE "${SOURCE_DIR}/Containerfile" "${context}/Containerfile")
  # What tar unpacks follows the umask; the image does not.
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
execute_process(
  COMMAND "${TAR}" --create ${KELVO_REPRODUCIBLE_TAR} --file=${archive} .
  WORKING_DIRECTORY "${work}/layout" COMMAND_ERROR_IS_FATAL ANY)
# The contexts stay, for podman build by hand; the store goes.
file(REMOVE_RECURSE "${work}/store" "${work}/run" "${work}/tmp" "${work}/layout")
message(STATUS "Made ${archive}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${archive}")
include("${CMAKE_CURRENT_LIST_DIR}/write-checksums.cmake")
