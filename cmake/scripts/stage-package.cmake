# Run by cpack on the staged files of each package before it packs them: the
# one place where the shipped program and its texts take their final form
# (cpack has stripped the program), for the packages and for the image, which
# is made from the staged tree of the binary tarball. Debian's layout for the
# .deb, compressed manual pages for .deb and .rpm, and modes and times that
# depend on nothing but the release.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The compiler's and the C library's version notes are of no use to anyone
# running kelvo; Debian's own packages drop them too.
if(CPACK_KELVO_OBJCOPY AND EXISTS "${staged}/bin/kelvo")
  execute_process(COMMAND "${CPACK_KELVO_OBJCOPY}" --remove-section=.comment "${staged}/bin/kelvo"
                          COMMAND_ERROR_IS_FATAL ANY)
endif()

# -n keeps the name and time out of the archive, so builds are reproducible.
function(compress path)
  execute_process(COMMAND gzip --best --no-name "${path}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's layout: compressed manual page and changelog, the license as
  # the copyright file, and lintian told which of its findings are meant.
  compress("${staged}/${CPACK_KELVO_MANUAL}")
  set(documentation "${staged}/${CPACK_KELVO_DOCDIR}")
  # Debian's copyright file names what kelvo carries, or else holds LICENSE.
  if(CPACK_KELVO_DEBIAN_COPYRIGHT)
    file(REMOVE "${documentation}/LICENSE")
    file(COPY_FILE "${CPACK_KELVO_DEBIAN_COPYRIGHT}" "${documentation}/copyright")
    compress("${documentation}/THIRD-PARTY-NOTICES.txt")
  else()
    file(RENAME "${documentation}/LICENSE" "${documentation}/copyright")
  endif()
  file(COPY_FILE "${CPACK_KELVO_CHANGELOG}" "${documentation}/changelog")
  compress("${documentation}/changelog")
  if(CPACK_KELVO_LINTIAN_OVERRIDES)
    file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
    file(COPY_FILE "${CPACK_KELVO_LINTIAN_OVERRIDES}" "${staged}/share/lintian/overrides/kelvo")
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  compress("${staged}/${CPACK_KELVO_MANUAL}")
endif()

# Modes and times come from the checkout and the umask, which differ from
# clone to clone; a package takes neither. rpm would lower only the times
# newer than the epoch, so every one is set here, older ones too.
file(GLOB_RECURSE staged_paths LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS staged_paths)
  if(IS_DIRECTORY "${path}" OR path MATCHES "(/bin/[^/]+|\\.exe)$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
# touch -t reads local time: UTC0 makes the stamp below mean the epoch.
string(TIMESTAMP epoch_stamp "%Y%m%d%H%M.%S" UTC)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 touch -t "${epoch_stamp}"
                        "${CPACK_TEMPORARY_DIRECTORY}" ${staged_paths} COMMAND_ERROR_IS_FATAL ANY)
