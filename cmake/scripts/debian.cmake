# What the scripts ask of the Debian system that builds kelvo.
#
# kelvo_package_of(OUT PATH...): the Debian package that ships the first of
# these paths dpkg knows, as dpkg names it, or "": "package:arch" where
# several architectures' copies of it are installed (libc6-dev:arm64 beside
# libc6-dev:amd64), for a dpkg-query that must mean one of them, and
# kelvo_package_name() drops the ":arch". dpkg knows a file by the path its package
# ships it at, and Debian 12's merged /usr hides /lib's and /bin's true paths
# behind /usr, so each path is also tried without /usr.
function(kelvo_package_of out)
  set(candidates "")
  foreach(path IN LISTS ARGN)
    list(APPEND candidates "${path}")
    if(path MATCHES "^/usr(/(lib|bin|sbin).*)$")
      list(APPEND candidates "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  foreach(path IN LISTS candidates)
    execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owners
                    RESULT_VARIABLE not_found ERROR_QUIET)
    # "package[:arch]: path", one line; a diversion would add another.
    if(NOT not_found AND owners MATCHES "^([^:, ]+(:[^:, ]+)?): ")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# kelvo_package_name(OUT PACKAGE): the package's name without its ":arch".
function(kelvo_package_name out package)
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# kelvo_os_release(): sets kelvo_os_<FIELD> to each field of /etc/os-release
# (kelvo_os_ID, kelvo_os_VERSION_ID, kelvo_os_NAME, kelvo_os_PRETTY_NAME...).
macro(kelvo_os_release)
  file(STRINGS /etc/os-release kelvo_os_lines REGEX "^[A-Z_]+=")
  foreach(kelvo_os_line IN LISTS kelvo_os_lines)
    if(kelvo_os_line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
      set("kelvo_os_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endmacro()

# kelvo_licence_paragraph(OUT COPYRIGHT_FILE NAME): the text of the first
# "License: NAME" field of a Debian copyright file that has one (a Files
# paragraph may name the licence only), its one-space indent and " ." empty
# lines undone; "" if none has.
function(kelvo_licence_paragraph out copyright_file name)
  file(STRINGS "${copyright_file}" lines)
  set(text "")
  set(inside OFF)
  foreach(line IN LISTS lines)
    if(inside AND line MATCHES "^ (.*)$")
      set(line "${CMAKE_MATCH_1}")
      if(line STREQUAL ".")
        set(line "")
      endif()
      string(APPEND text "${line}\n")
    elseif(inside AND NOT text STREQUAL "")
      break()
    elseif(line STREQUAL "License: ${name}")
      set(inside ON)
    else()
      set(inside OFF)
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
