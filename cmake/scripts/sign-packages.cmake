# Run by cpack on each package it has made, after finish-deb.cmake and before
# the checksums: with an OpenPGP key named in KELVO_SIGNING_KEY (a key of the
# caller's gpg keyring, GNUPGHOME's if set), signs each .deb as debsigs does
# (an "origin" signature inside the archive) and each .rpm as rpmsign does
# (a header signature). Without one, signs nothing and says so.
#
# A signature carries the time it was made, so a signed package is no longer
# the same bytes from build to build: the unsigned ones are.
if(NOT DEFINED ENV{KELVO_SIGNING_KEY} OR "$ENV{KELVO_SIGNING_KEY}" STREQUAL "")
  message(STATUS "kelvo: KELVO_SIGNING_KEY is not set: the packages are not signed")
  return()
endif()
set(key "$ENV{KELVO_SIGNING_KEY}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    find_program(DEBSIGS debsigs REQUIRED)
    execute_process(COMMAND "${DEBSIGS}" --sign=origin "--default-key=${key}" "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.rpm$")
    find_program(RPMSIGN rpmsign REQUIRED)
    # rpm's macros look for a gpg2 that Debian does not ship.
    find_program(GPG gpg REQUIRED)
    execute_process(COMMAND "${RPMSIGN}" --addsign --define "_gpg_name ${key}"
                            --define "__gpg ${GPG}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  else()
    continue()
  endif()
  message(STATUS "kelvo: signed ${package} with ${key}")
endforeach()
