# Run by cpack on the staged files before it packs them. A .deb follows
# Debian's layout: manual pages gzip-compressed, the license installed as the
# package's copyright file. Other packages keep the files as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
# -n keeps the name and time out of the archive, so builds are reproducible.
execute_process(COMMAND gzip --best --no-name "${staged}/${CPACK_KELVO_MANUAL}"
                        COMMAND_ERROR_IS_FATAL ANY)
cmake_path(GET CPACK_KELVO_LICENSE PARENT_PATH documentation)
file(RENAME "${staged}/${CPACK_KELVO_LICENSE}" "${staged}/${documentation}/copyright")
