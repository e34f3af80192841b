# Makes kelvo-VERSION-oci.tar: an OCI archive holding one image index with
# an image for this tree's architecture and one for each cross-built one,
# each FROM scratch with kelvo and its licence and notices exactly as the
# platform's binary tarball ships them. Built by
# buildah (or podman) from the Containerfile, offline (scratch has nothing to
# pull), in a container store of its own that it removes afterwards. Every
# time in it is the release's, so the same sources and toolchain give the
# same index digest.
#
# Beside each image goes the CycloneDX bill of materials its tree wrote, as
# an OCI 1.1 referrer: a manifest of artifactType application/vnd.cyclonedx+json
# whose subject is the image's manifest, its config the empty blob and its
# one layer the bill. index.json lists each referrer by artifactType, with
# no platform or name, after the image index: tools that take an image by
# name or platform (skopeo, umoci, buildah) see only the images, and oras,
# regctl and registries find the bills.
#
#   SOURCE_DIR     the sources, with the Containerfile and CMakePresets.json
#   OUTPUT_DIR     this build folder, where the archive goes
#   ARCHITECTURE   this build's architecture, as Debian names it
#   CROSS          the cross-built architectures, separated by commas, each
#                  the preset of that name, whose tree (build/<arch>) is
#                  configured and built here if need be; "" takes every
#                  cross preset whose compiler is installed
#   VERSION, EPOCH
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")

find_program(BUILDER NAMES buildah podman)
if(NOT BUILDER)
  message(FATAL_ERROR "kelvo: the image needs buildah or podman: install Debian's buildah")
endif()
# Each architecture's platform in the index, as Go names it (the variant
# after the second slash: arm/v7 is armhf, arm/v5 armel).
set(platform_amd64 linux/amd64)
set(platform_arm64 linux/arm64)
set(platform_i386 linux/386)
set(platform_armhf linux/arm/v7)
set(platform_armel linux/arm/v5)
set(platform_ppc64el linux/ppc64le)
set(platform_s390x linux/s390x)
set(platform_riscv64 linux/riscv64)
set(platform_mips64el linux/mips64le)

# The cross presets, and the triple each builds for.
file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(presets_known "")
foreach(index RANGE ${last})
  string(JSON preset GET "${presets}" configurePresets ${index})
  string(JSON inherits ERROR_VARIABLE no_parent GET "${preset}" inherits)
  if(inherits STREQUAL "linux-cross")
    string(JSON name GET "${preset}" name)
    string(JSON triple_of_${name} GET "${preset}" cacheVariables KELVO_TARGET_TRIPLE)
    list(APPEND presets_known "${name}")
  endif()
endforeach()
string(REPLACE "," ";" CROSS "${CROSS}")
if(CROSS STREQUAL "")
  foreach(name IN LISTS presets_known)
    find_program(compiler "${triple_of_${name}}-g++" NO_CACHE)
    if(compiler)
      list(APPEND CROSS "${name}")
    endif()
    unset(compiler)
  endforeach()
endif()
set(trees "${ARCHITECTURE}=${OUTPUT_DIR}")
foreach(name IN LISTS CROSS)
  if(NOT name IN_LIST presets_known)
    message(FATAL_ERROR "kelvo: the image cannot hold ${name}: no cross preset has that name")
  endif()
  list(APPEND trees "${name}=${SOURCE_DIR}/build/${name}")
endforeach()
foreach(tree IN LISTS trees)
  string(REGEX MATCH "^[^=]+" architecture "${tree}")
  if(NOT DEFINED platform_${architecture})
    message(FATAL_ERROR "kelvo: no image platform known for the architecture ${architecture}")
  endif()
endforeach()

# Each cross-built kelvo is its preset's, configured here if need be and
# brought up to date like this tree's.
foreach(name IN LISTS CROSS)
  if(NOT EXISTS "${SOURCE_DIR}/build/${name}/CMakeCache.txt")
    execute_process(COMMAND "${CMAKE_COMMAND}" --preset "${name}" WORKING_DIRECTORY "${SOURCE_DIR}"
                            OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SOURCE_DIR}/build/${name}" OUTPUT_QUIET
                          COMMAND_ERROR_IS_FATAL ANY)
endforeach()

kelvo_git_revision(revision "${SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

set(work "${OUTPUT_DIR}/image")
file(REMOVE_RECURSE "${work}")
set(store --root "${work}/store" --runroot "${work}/run" --storage-driver vfs)
set(archive "${OUTPUT_DIR}/kelvo-${VERSION}-oci.tar")
file(REMOVE "${archive}")
set(platforms "")
foreach(tree IN LISTS trees)
  string(REGEX MATCH "^[^=]+" architecture "${tree}")
  string(REGEX REPLACE "^[^=]+=" "" tree "${tree}")
  set(platform "${platform_${architecture}}")
  list(APPEND platforms "${platform}")
  # The context: what the platform's binary tarball ships, made again by
  # cpack if the program is newer.
  file(STRINGS "${tree}/CPackConfig.cmake" package_name REGEX "^set\\(CPACK_PACKAGE_FILE_NAME ")
  string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" package_name "${package_name}")
  file(STRINGS "${tree}/CPackConfig.cmake" system_name REGEX "^set\\(CPACK_SYSTEM_NAME ")
  string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" system_name "${system_name}")
  set(tarball "${tree}/${package_name}.tar.gz")
  # The bill of materials write-sbom.cmake leaves beside the packages.
  set(sbom_${architecture} "${tree}/kelvo-${VERSION}-${system_name}.cdx.json")
  if(NOT EXISTS "${tarball}" OR "${tree}/kelvo" IS_NEWER_THAN "${tarball}"
     OR NOT EXISTS "${sbom_${architecture}}")
    execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G TGZ WORKING_DIRECTORY "${tree}" OUTPUT_QUIET
                            COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT EXISTS "${sbom_${architecture}}")
    message(FATAL_ERROR "kelvo: ${tree} wrote no bill of materials for the image to carry")
  endif()
  set(context "${work}/linux-${architecture}")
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
      --network none --timestamp ${EPOCH} --platform ${platform} --build-arg "VERSION=${VERSION}"
      --build-arg "CREATED=${created}" --build-arg "REVISION=${revision}"
      --build-arg "LICENSES=${kelvo_licence}" --file "${context}/Containerfile" --manifest
      kelvo-index "${context}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${work}/tmp" "${BUILDER}" ${store} manifest push
          --quiet --all --format oci kelvo-index "oci:${work}/layout:${VERSION}"
  COMMAND_ERROR_IS_FATAL ANY)

# The bills of materials as referrers, each beside its image. Their JSON is
# written here, compact with its keys sorted, so its bytes and the digests
# repeat.
set(layout "${work}/layout")
set(manifest_type application/vnd.oci.image.manifest.v1+json)
set(sbom_type application/vnd.cyclonedx+json)
# FILE as a blob of the layout; OUT gets its descriptor's fields, to go in braces.
function(kelvo_store_blob out file media_type)
  file(SHA256 "${file}" sha256)
  file(SIZE "${file}" size)
  file(COPY_FILE "${file}" "${layout}/blobs/sha256/${sha256}")
  set(${out} "\"digest\":\"sha256:${sha256}\",\"mediaType\":\"${media_type}\",\"size\":${size}"
      PARENT_SCOPE)
endfunction()
file(READ "${layout}/index.json" layout_index)
string(JSON entries LENGTH "${layout_index}" manifests)
if(NOT entries EQUAL 1)
  message(FATAL_ERROR "kelvo: ${BUILDER} left ${entries} manifests in ${layout}, not the index")
endif()
string(JSON index_type GET "${layout_index}" manifests 0 mediaType)
string(JSON index_digest GET "${layout_index}" manifests 0 digest)
string(JSON index_size GET "${layout_index}" manifests 0 size)
string(REPLACE "sha256:" "" index_sha256 "${index_digest}")
file(READ "${layout}/blobs/sha256/${index_sha256}" image_index)
string(JSON images LENGTH "${image_index}" manifests)
math(EXPR last_image "${images} - 1")
file(WRITE "${work}/empty.json" "{}")
kelvo_store_blob(empty "${work}/empty.json" application/vnd.oci.empty.v1+json)
set(layout_manifests
    "{\"annotations\":{\"org.opencontainers.image.ref.name\":\"${VERSION}\"},\"digest\":\"${index_digest}\",\"mediaType\":\"${index_type}\",\"size\":${index_size}}"
)
foreach(tree IN LISTS trees)
  string(REGEX MATCH "^[^=]+" architecture "${tree}")
  set(subject "")
  foreach(image RANGE ${last_image})
    string(JSON os GET "${image_index}" manifests ${image} platform os)
    string(JSON cpu GET "${image_index}" manifests ${image} platform architecture)
    string(JSON variant ERROR_VARIABLE no_variant GET "${image_index}" manifests ${image} platform
           variant)
    set(listed "${os}/${cpu}")
    if(NOT no_variant)
      string(APPEND listed "/${variant}")
    endif()
    if(listed STREQUAL "${platform_${architecture}}")
      string(JSON type GET "${image_index}" manifests ${image} mediaType)
      string(JSON digest GET "${image_index}" manifests ${image} digest)
      string(JSON size GET "${image_index}" manifests ${image} size)
      set(subject "{\"digest\":\"${digest}\",\"mediaType\":\"${type}\",\"size\":${size}}")
    endif()
  endforeach()
  if(NOT subject)
    message(FATAL_ERROR "kelvo: the index has no ${platform_${architecture}} image")
  endif()
  kelvo_store_blob(sbom "${sbom_${architecture}}" "${sbom_type}")
  get_filename_component(title "${sbom_${architecture}}" NAME)
  set(manifest "{\"annotations\":{\"org.opencontainers.image.created\":\"${created}\"},")
  string(APPEND manifest "\"artifactType\":\"${sbom_type}\",\"config\":{${empty}},")
  string(APPEND manifest "\"layers\":[{\"annotations\":{\"org.opencontainers.image.created\":")
  string(APPEND manifest "\"${created}\",\"org.opencontainers.image.title\":\"${title}\"},${sbom}}],")
  string(APPEND manifest "\"mediaType\":\"${manifest_type}\",\"schemaVersion\":2,")
  string(APPEND manifest "\"subject\":${subject}}")
  file(WRITE "${work}/referrer.json" "${manifest}")
  kelvo_store_blob(referrer "${work}/referrer.json" "${manifest_type}")
  string(APPEND layout_manifests ",{\"artifactType\":\"${sbom_type}\",${referrer}}")
endforeach()
file(WRITE "${layout}/index.json"
     "{\"manifests\":[${layout_manifests}],\"mediaType\":\"application/vnd.oci.image.index.v1+json\",\"schemaVersion\":2}")
file(REMOVE "${work}/empty.json" "${work}/referrer.json")

# The layout as an archive, as oci-archive: would write it but with the
# release's time on every entry, so the archive's bytes repeat too.
execute_process(
  COMMAND "${TAR}" --create ${KELVO_REPRODUCIBLE_TAR} --file=${archive} .
  WORKING_DIRECTORY "${work}/layout" COMMAND_ERROR_IS_FATAL ANY)
# The contexts stay, for podman build by hand; the store goes.
file(REMOVE_RECURSE "${work}/store" "${work}/run" "${work}/tmp" "${work}/layout")
list(JOIN platforms ", " platforms)
message(STATUS "Made ${archive}: ${platforms}")

set(CPACK_PACKAGE_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_PACKAGE_VERSION "${VERSION}")
set(CPACK_PACKAGE_FILES "${archive}")
include("${CMAKE_CURRENT_LIST_DIR}/write-checksums.cmake")
