# Writes SHA256SUMS, in the form `sha256sum -c SHA256SUMS` checks, for every
# artefact of this version in the folder and the corresponding source beside
# them: run after each package is made, after the source tarball and after
# the sources are fetched, so the one file covers whatever the folder holds.
#
#   CPACK_PACKAGE_DIRECTORY  the folder
#   CPACK_PACKAGE_VERSION    the version whose artefacts to list
#   CPACK_PACKAGE_FILES      artefacts just made, maybe not yet in the folder
# (cpack sets these for its post-build scripts; the dist target passes them.)
#
# With an OpenPGP key named in KELVO_SIGNING_KEY, SHA256SUMS.asc beside it is
# its detached, armoured signature; without one, there is none.
file(GLOB artefacts "${CPACK_PACKAGE_DIRECTORY}/kelvo[-_]${CPACK_PACKAGE_VERSION}[-_.]*")
# The Debian source packages beside them (fetch-sources.cmake), and the files
# each lists.
file(GLOB source_packages "${CPACK_PACKAGE_DIRECTORY}/*.dsc")
foreach(source_package IN LISTS source_packages)
  list(APPEND artefacts "${source_package}")
  file(STRINGS "${source_package}" listed REGEX "^ [0-9a-f]+ [0-9]+ [^ ]+$")
  foreach(line IN LISTS listed)
    string(REGEX REPLACE "^ [0-9a-f]+ [0-9]+ " "" name "${line}")
    list(APPEND artefacts "${CPACK_PACKAGE_DIRECTORY}/${name}")
  endforeach()
endforeach()
set(names "")
foreach(artefact IN LISTS artefacts CPACK_PACKAGE_FILES)
  get_filename_component(name "${artefact}" NAME)
  list(APPEND names "${name}")
  # A file just made counts, not an older one of its name in the folder.
  set("path_of_${name}" "${artefact}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 "${path_of_${name}}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")

set(signature "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.asc")
file(REMOVE "${signature}")
if(DEFINED ENV{KELVO_SIGNING_KEY} AND NOT "$ENV{KELVO_SIGNING_KEY}" STREQUAL "")
  find_program(GPG gpg REQUIRED)
  execute_process(
    COMMAND "${GPG}" --batch --yes --local-user "$ENV{KELVO_SIGNING_KEY}" --armor --detach-sign
            --output "${signature}" "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS"
    COMMAND_ERROR_IS_FATAL ANY)
else()
  message(STATUS "kelvo: KELVO_SIGNING_KEY is not set: SHA256SUMS is not signed")
endif()
