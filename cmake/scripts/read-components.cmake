# Reads kelvo-components.tsv, as components.cmake writes it, into:
#
#   kelvo_packages    the Debian packages, in the order the link used them
#   kelvo_sources     their source packages, likewise, each once
#   kelvo_<package>_{version,source,source_version,holders,linkage,architecture}
#   kelvo_<package>_licence   SPDX expression of all its files' licences
#   kelvo_<package>_files     its files, "path" or "path (N members)"
#   kelvo_<package>_others    its members under another licence than their
#                             file's, "archive(member): licence"
#   kelvo_licence     SPDX expression of the whole: kelvo's and every component's
#   kelvo_static_sources  "source (= version)" of what is linked in, for Built-Using
#   kelvo_unidentified    the files linked that no Debian package ships
# Policies of the version named, for the commands defined here.
cmake_minimum_required(VERSION 3.25)
macro(kelvo_read_components tsv)
  file(STRINGS "${tsv}" kelvo_rows)
  set(kelvo_packages "")
  set(kelvo_sources "")
  set(kelvo_licence_terms "MIT")
  set(kelvo_static_sources "")
  set(kelvo_unidentified "")
  foreach(kelvo_row IN LISTS kelvo_rows)
    string(REPLACE "\t" ";" kelvo_row "${kelvo_row}")
    list(GET kelvo_row 2 kelvo_package)
    if(kelvo_package STREQUAL "-")
      list(GET kelvo_row 0 kelvo_file)
      list(APPEND kelvo_unidentified "${kelvo_file}")
      continue()
    endif()
    list(APPEND kelvo_row "") # an empty last field is a field still
    set(kelvo_field_index 0)
    foreach(kelvo_field IN ITEMS path members package version source source_version
                                 file_licence holders linkage architecture file_others)
      list(GET kelvo_row ${kelvo_field_index} kelvo_${kelvo_package}_${kelvo_field})
      math(EXPR kelvo_field_index "${kelvo_field_index} + 1")
    endforeach()
    string(REPLACE " AND " ";" kelvo_terms "${kelvo_${kelvo_package}_file_licence}")
    list(APPEND kelvo_licence_terms ${kelvo_terms})
    set(kelvo_file "${kelvo_${kelvo_package}_path}")
    if(kelvo_${kelvo_package}_members GREATER 0)
      string(APPEND kelvo_file " (${kelvo_${kelvo_package}_members} members)")
    endif()
    if(NOT kelvo_package IN_LIST kelvo_packages)
      list(APPEND kelvo_packages "${kelvo_package}")
      set(kelvo_${kelvo_package}_files "")
      set(kelvo_${kelvo_package}_terms "")
      set(kelvo_${kelvo_package}_others "")
    endif()
    list(APPEND kelvo_${kelvo_package}_files "${kelvo_file}")
    list(APPEND kelvo_${kelvo_package}_terms ${kelvo_terms})
    list(REMOVE_DUPLICATES kelvo_${kelvo_package}_terms)
    list(JOIN kelvo_${kelvo_package}_terms " AND " kelvo_${kelvo_package}_licence)
    if(NOT kelvo_${kelvo_package}_file_others STREQUAL "")
      string(REPLACE "|" ";" kelvo_file_others "${kelvo_${kelvo_package}_file_others}")
      list(APPEND kelvo_${kelvo_package}_others ${kelvo_file_others})
    endif()
    set(kelvo_source "${kelvo_${kelvo_package}_source}")
    if(NOT kelvo_source IN_LIST kelvo_sources)
      list(APPEND kelvo_sources "${kelvo_source}")
      if(kelvo_${kelvo_package}_linkage STREQUAL "static")
        list(APPEND kelvo_static_sources
             "${kelvo_source} (= ${kelvo_${kelvo_package}_source_version})")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kelvo_licence_terms)
  list(JOIN kelvo_licence_terms " AND " kelvo_licence)
endmacro()
