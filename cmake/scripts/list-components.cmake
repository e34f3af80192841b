# Run after kelvo is linked: reads the linker's map (GNU ld's or lld's) and writes
# kelvo-components.tsv, one line for each file outside this build that the
# link took code from, with the Debian package that ships it:
#
#   file  members  package  version  source  source-version
#   licence  copyright-holders  linkage  architecture  other-members
#
# package is "-" for a file no package ships. members counts the archive
# members the link used (0 for an object or a shared library); linkage is
# "static" for code kelvo carries, "dynamic" for a library it loads at run
# time. A dynamic kelvo lists only the latter:
# the start files every dynamic program gets come with the library they
# start. LICENCES gives each member taken its licence and holders: the
# file's licence is all of its members', the most common first, and
# other-members names the rest, "archive(member): licence", separated by |.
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
# The table's rows, field by field: row I is item I of each list. Four
# fields, none empty: an empty pattern would match everything, and a
# bracket without its pair would join fields in a CMake list.
set(row_sources "")
set(row_members "")
set(row_licences "")
set(row_holders "")
foreach(licence_row IN LISTS licence_rows)
  string(REPLACE "\t" ";" fields "${licence_row}")
  list(LENGTH fields count)
  string(REGEX REPLACE "[^[]" "" opening "${licence_row}")
  string(REGEX REPLACE "[^]]" "" closing "${licence_row}")
  string(LENGTH "${opening}" opened)
  string(LENGTH "${closing}" closed)
  if(NOT count EQUAL 4 OR licence_row MATCHES "(^|\t)(\t|$)" OR NOT opened EQUAL closed)
    message(FATAL_ERROR "kelvo: ${LICENCES} has a row that is not four fields, none empty, "
                        "each bracket with its pair: ${licence_row}")
  endif()
  foreach(field IN ITEMS sources members licences holders)
    list(POP_FRONT fields value)
    list(APPEND row_${field} "${value}")
  endforeach()
endforeach()
list(LENGTH row_sources last_row)
math(EXPR last_row "${last_row} - 1")
# Every licence the table gives a source package, in the table's order: two
# sources with the same are one code under two names.
function(kelvo_licences_of out source)
  set(licences "")
  foreach(row RANGE ${last_row})
    list(GET row_sources ${row} source_pattern)
    if(source MATCHES "${source_pattern}")
      list(GET row_licences ${row} licence)
      list(APPEND licences "${licence}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES licences)
  set(${out} "${licences}" PARENT_SCOPE)
endfunction()
# The licence and the holders of the first row that matches a source and
# one thing linked: "archive(member)", or an object's or library's name.
function(kelvo_licence_of out_licence out_holders source linked)
  foreach(row RANGE ${last_row})
    list(GET row_sources ${row} source_pattern)
    list(GET row_members ${row} member_pattern)
    if(source MATCHES "${source_pattern}" AND linked MATCHES "${member_pattern}")
      list(GET row_licences ${row} licence)
      list(GET row_holders ${row} holders)
      set(${out_licence} "${licence}" PARENT_SCOPE)
      set(${out_holders} "${holders}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "kelvo: the link took ${linked}, of the source package ${source}, "
                      "which no row of ${LICENCES} gives a licence")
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
    string(APPEND rows "${path}\t${members}\t-\t\t\t\t\t\t${linkage}\t\t\n")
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
  kelvo_licences_of(licences "${source}")
  if(licences STREQUAL "")
    message(FATAL_ERROR "kelvo: the link took code from ${input}, of the source package "
                        "${source}, whose licence ${LICENCES} does not give")
  endif()
  # A cross toolchain's package is built from a source that only wraps
  # others' (cross-toolchain-base wraps glibc); it names them in its
  # Built-Using. The one under the same licences is the code linked, and is
  # what notices, Built-Using and scanners must name.
  string(REPLACE ", " ";" built_using "${built_using}")
  foreach(wrapped IN LISTS built_using)
    if(wrapped MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
      set(wrapped_source "${CMAKE_MATCH_1}")
      set(wrapped_version "${CMAKE_MATCH_2}")
      kelvo_licences_of(wrapped_licences "${wrapped_source}")
      if(wrapped_licences STREQUAL licences)
        set(source "${wrapped_source}")
        list(REMOVE_AT facts 1 2)
        list(INSERT facts 1 "${wrapped_source}" "${wrapped_version}")
        break()
      endif()
    endif()
  endforeach()
  # Each member's licence: the file's is all of them, the most common first;
  # the members under another are named.
  cmake_path(GET path FILENAME file_name)
  set(linked_things "${file_name}")
  if(DEFINED "seen_in_${input}")
    list(TRANSFORM "seen_in_${input}" PREPEND "${file_name}(" OUTPUT_VARIABLE linked_things)
    list(TRANSFORM linked_things APPEND ")")
  endif()
  set(file_licences "")
  set(file_holders "")
  foreach(linked IN LISTS linked_things)
    kelvo_licence_of(member_licence member_holders "${source}" "${linked}")
    list(APPEND file_holders "${member_holders}")
    string(MD5 key "${member_licence}")
    if(NOT member_licence IN_LIST file_licences)
      list(APPEND file_licences "${member_licence}")
      set("count_${key}" 0)
      set("members_${key}" "")
    endif()
    math(EXPR "count_${key}" "${count_${key}} + 1")
    list(APPEND "members_${key}" "${linked}")
  endforeach()
  set(most 0)
  foreach(member_licence IN LISTS file_licences)
    string(MD5 key "${member_licence}")
    if(count_${key} GREATER most)
      set(most ${count_${key}})
      set(main_licence "${member_licence}")
    endif()
  endforeach()
  set(others "")
  foreach(member_licence IN LISTS file_licences)
    string(MD5 key "${member_licence}")
    if(NOT member_licence STREQUAL main_licence)
      foreach(linked IN LISTS "members_${key}")
        list(APPEND others "${linked}: ${member_licence}")
      endforeach()
    endif()
  endforeach()
  list(REMOVE_ITEM file_licences "${main_licence}")
  list(PREPEND file_licences "${main_licence}")
  list(JOIN file_licences " AND " licence)
  string(REPLACE " AND " ";" terms "${licence}")
  list(REMOVE_DUPLICATES terms)
  list(JOIN terms " AND " licence)
  list(REMOVE_DUPLICATES file_holders)
  list(JOIN file_holders "; " holders)
  list(JOIN others "|" others)
  string(REPLACE ";" "\t" facts "${facts}")
  string(APPEND rows "${path}\t${members}\t${package}\t${facts}\t${licence}\t${holders}\t${linkage}\t"
         "${architecture}\t${others}\n")
endforeach()
file(WRITE "${OUTPUT}" "${rows}")
