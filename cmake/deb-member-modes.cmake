# Run by cpack on each package it has made, before the checksums.
#
# CPack gives the three members of a .deb's outer ar archive the modes of
# its own temporary files, which follow the umask of whoever packs; dpkg-deb
# writes 0644 whatever the umask, and so, here, does every .deb of kelvo.
# An ar member's header is 60 bytes of ASCII: its mode is the eight bytes at
# 40, its size the ten at 48, and its data follows, padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(mode_field "${package}.mode")
  file(WRITE "${mode_field}" "100644  ")
  file(SIZE "${package}" package_size)
  set(header_offset 8) # after "!<arch>\n"
  while(header_offset LESS package_size)
    file(READ "${package}" header OFFSET ${header_offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$" OR NOT header MATCHES "`\n$")
      message(FATAL_ERROR "kelvo: ${package} is not an ar archive as a .deb must be")
    endif()
    math(EXPR mode_offset "${header_offset} + 40")
    execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
                    INPUT_FILE "${mode_field}" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header_offset "${header_offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE "${mode_field}")
endforeach()
