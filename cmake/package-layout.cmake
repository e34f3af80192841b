# Run by cpack on the staged files of each package before it packs them.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# cpack and rpmbuild take every time in the package from here.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KELVO_SOURCE_DATE_EPOCH}")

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
  file(RENAME "${documentation}/LICENSE" "${documentation}/copyright")
  file(COPY_FILE "${CPACK_KELVO_CHANGELOG}" "${documentation}/changelog")
  compress("${documentation}/changelog")
  if(CPACK_KELVO_LINTIAN_OVERRIDES)
    file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
    file(COPY_FILE "${CPACK_KELVO_LINTIAN_OVERRIDES}" "${staged}/share/lintian/overrides/kelvo")
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  compress("${staged}/${CPACK_KELVO_MANUAL}")
endif()
