# Run after kelvo is linked: reads the linker's map (GNU ld's or lld's) and writes
# kelvo-components.tsv, one line for each file outside this build that the
# link took code from, with the Debian package that ships it:
#
#   file  members  package  version  source  source-version
#   licence  copyright-holders  linkage  architecture
#
# package is "-" for a file no package ships. members counts the archive
# members the link used (0 for an object or a shared library); linkage is
# "static" for code kelvo carries, "dynamic" for a library it loads at run
# time. A dynamic kelvo lists only the latter:
# the start files every dynamic program gets come with the library they
# start. The licence and the holders are those LICENCES gives the source
# package.
#
#   MAP       the map the link wrote
#   TRACE     the files the linker loaded, as its --trace lists them
#   OWN_DIR   the build folder: its objects are kelvo's own
#   STATIC    whether kelvo is linked statically
#   LICENCES  the table of licences
#   OUTPUT    the file to write
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")

# Counts an archive member once, however often the map names it.
macro(take_member archive member)
  if(NOT DEFINED "members_of_${archive}")
    list(APPEND inputs "${archive}")
    set("members_of_${archive}" 0)
    set("seen_in_${archive}" "")
  endif()
  if(NOT "${member}" IN_LIST "seen_in_${archive}")
    list(APPEND "seen_in_${archive}" "${member}")
    math(EXPR "members_of_${archive}" "${members_of_${archive}} + 1")
  endif()
endmacro()

file(STRINGS "${MAP}" map_lines)
set(inputs "")
set(in_members OFF)
foreach(line IN LISTS map_lines)
  if(line STREQUAL "Archive member included to satisfy reference by file (symbol)")
    set(in_members ON)
  elseif(line MATCHES "^LOAD (.+)$")
    set(in_members OFF)
    set(input "${CMAKE_MATCH_1}")
    if(input MATCHES "\\.so(\\.[0-9]+)*$")
      # A linker script (libc.so names libc.so.6) is no library to load.
      file(READ "${input}" magic LIMIT 4 HEX)
      if(NOT STATIC AND magic STREQUAL "7f454c46")
        list(APPEND inputs "${input}")
      endif()
    elseif(NOT input MATCHES "\\.a$" AND STATIC)
      list(APPEND inputs "${input}") # an object: always linked whole
    endif()
  elseif(in_members AND line MATCHES "^Local IFUNC function ")
    # GNU ld's note on a member it already named (glibc's memcpy on riscv64).
  elseif(in_members AND STATIC AND line MATCHES "^([^ (][^(]*\\.a)\\(([^)]+)\\)")
    # GNU ld names each member it pulls in.
    take_member("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  elseif(in_members AND line MATCHES "^[A-Z]")
    set(in_members OFF)
  elseif(line MATCHES "^ *[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9]+         ([^ <][^:]*):\\(")
    # lld's map names each input section kept: "file:(section)", or
    # "archive(member):(section)".
    set(input "${CMAKE_MATCH_1}")
    if(input MATCHES "^(.+\\.a)\\(([^)]+)\\)$")
      take_member("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    else()
      list(APPEND inputs "${input}")
    endif()
  endif()
endforeach()
# lld's map leaves out an object the program keeps no section of (riscv64's
# crti.o has none), yet the link took it in; the trace names every file.
if(STATIC AND EXISTS "${TRACE}")
  set(mapped "")
  foreach(input IN LISTS inputs)
    cmake_path(NORMAL_PATH input)
    list(APPEND mapped "${input}")
  endforeach()
  file(STRINGS "${TRACE}" traced_objects REGEX "^[^()]+\\.o$")
  foreach(input IN LISTS traced_objects)
    cmake_path(NORMAL_PATH input OUTPUT_VARIABLE lexical)
    if(NOT lexical IN_LIST mapped)
      list(APPEND inputs "${input}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES inputs)

file(STRINGS "${LICENCES}" licence_rows REGEX "^[^#]")
# The licence and holders the table gives a source package, tab-separated.
function(kelvo_licence_of out source)
  foreach(licence_row IN LISTS licence_rows)
    string(REPLACE "\t" ";" licence_row "${licence_row}")
    list(POP_FRONT licence_row pattern)
    if(source MATCHES "${pattern}")
      string(REPLACE ";" "\t" licence "${licence_row}")
      set(${out} "${licence}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
file(REAL_PATH "${OWN_DIR}" own_dir)
set(rows "")
foreach(input IN LISTS inputs)
  cmake_path(NORMAL_PATH input OUTPUT_VARIABLE lexical)
  file(REAL_PATH "${input}" real)
  cmake_path(IS_PREFIX own_dir "${real}" NORMALIZE own_by_real)
  if(own_by_real)
    continue()
  endif()
  # A library that is a symbolic link to the runtime is the runtime, which a
  # dynamic kelvo loads; a file the build links through a link of its own (a
  # start file in place of another) is the file it points to.
  set(linkage static)
  set(path "${lexical}")
  cmake_path(IS_PREFIX own_dir "${lexical}" NORMALIZE own_by_name)
  if(input MATCHES "\\.so")
    set(linkage dynamic)
    set(path "${real}")
  elseif(own_by_name)
    set(path "${real}")
  endif()
  kelvo_package_of(instance "${path}" "${lexical}" "${real}")
  kelvo_package_name(package "${instance}")
  set(members 0)
  if(DEFINED "members_of_${input}")
    set(members "${members_of_${input}}")
  endif()
  if(package STREQUAL "")
    # Someone's own library, such as a C library relinked by hand: listed,
    # as what the notices cannot describe.
    message(WARNING "kelvo: the link took code from ${input}, which no Debian package ships: "
                    "the notices name it but cannot say what it is")
    string(APPEND rows "${path}\t${members}\t-\t\t\t\t\t\t${linkage}\t\n")
    continue()
  endif()
  execute_process(
    COMMAND
      dpkg-query --show
      "--showformat=\${Version}\t\${source:Package}\t\${source:Version}\t\${Architecture}\t\${Built-Using}"
      "${instance}" OUTPUT_VARIABLE facts COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\t" ";" facts "${facts}")
  list(POP_BACK facts built_using)
  list(POP_BACK facts architecture)
  list(GET facts 1 source)
  kelvo_licence_of(licence "${source}")
  if(licence STREQUAL "")
    message(FATAL_ERROR "kelvo: the link took code from ${input}, of the source package "
                        "${source}, whose licence ${LICENCES} does not give")
  endif()
  # A cross toolchain's package is built from a source that only wraps
  # others' (cross-toolchain-base wraps glibc); it names them in its
  # Built-Using. The one under the same licence is the code linked, and is
  # what notices, Built-Using and scanners must name.
  string(REPLACE ", " ";" built_using "${built_using}")
  foreach(wrapped IN LISTS built_using)
    if(wrapped MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
      set(wrapped_source "${CMAKE_MATCH_1}")
      set(wrapped_version "${CMAKE_MATCH_2}")
      kelvo_licence_of(wrapped_licence "${wrapped_source}")
      if(wrapped_licence STREQUAL licence)
        list(REMOVE_AT facts 1 2)
        list(INSERT facts 1 "${wrapped_source}" "${wrapped_version}")
        break()
      endif()
    endif()
  endforeach()
  string(REPLACE ";" "\t" facts "${facts}")
  string(APPEND rows
         "${path}\t${members}\t${package}\t${facts}\t${licence}\t${linkage}\t${architecture}\n")
endforeach()
file(WRITE "${OUTPUT}" "${rows}")
