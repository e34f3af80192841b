# Run by cpack on each package it has made, before the checksums.
#
# A static kelvo carries code of the C library and the compiler's runtime:
# its .deb names their source packages and versions in Built-Using, which
# tells the archive to keep those sources (their licences ask for them), and
# in Static-Built-Using, which tells tools that a security update of either
# needs kelvo rebuilt. CPack writes neither field, so each .deb is unpacked
# and built again by dpkg-deb with them; dpkg-deb also gives the archive's
# members mode 0644 whatever the umask, where CPack takes the umask's.
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
set(built_using "")
if(CPACK_KELVO_COMPONENTS)
  kelvo_read_components("${CPACK_KELVO_COMPONENTS}")
  list(JOIN kelvo_static_sources ", " built_using)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  # The umask would narrow the modes the package holds, never widen them.
  execute_process(COMMAND sh -c "umask 022 && exec dpkg-deb --raw-extract \"$0\" \"$1\""
                          "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(built_using)
    # CPack ends the paragraph with an empty line, where dpkg would read
    # the start of another.
    set(control "${tree}/DEBIAN/control")
    file(READ "${control}" fields)
    string(STRIP "${fields}" fields)
    file(WRITE "${control}"
         "${fields}\nBuilt-Using: ${built_using}\nStatic-Built-Using: ${built_using}\n")
  endif()
  # SOURCE_DATE_EPOCH, set for the whole cpack run, dates the archive.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                          OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
