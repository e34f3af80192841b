# Reads kelvo-components.tsv, as components.cmake writes it, into:
#
#   kelvo_packages    the Debian packages, in the order the link used them
#   kelvo_sources     their source packages, likewise, each once
#   kelvo_<package>_{version,source,source_version,licence,holders,linkage,architecture}
#   kelvo_<package>_files     its files, "path" or "path (N members)"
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
    set(kelvo_field_index 0)
    foreach(kelvo_field IN ITEMS path members package version source source_version licence
                                 holders linkage architecture)
      list(GET kelvo_row ${kelvo_field_index} kelvo_${kelvo_package}_${kelvo_field})
      math(EXPR kelvo_field_index "${kelvo_field_index} + 1")
    endforeach()
    set(kelvo_file "${kelvo_${kelvo_package}_path}")
    if(kelvo_${kelvo_package}_members GREATER 0)
      string(APPEND kelvo_file " (${kelvo_${kelvo_package}_members} members)")
    endif()
    if(NOT kelvo_package IN_LIST kelvo_packages)
      list(APPEND kelvo_packages "${kelvo_package}")
      set(kelvo_${kelvo_package}_files "")
    endif()
    list(APPEND kelvo_${kelvo_package}_files "${kelvo_file}")
    set(kelvo_source "${kelvo_${kelvo_package}_source}")
    if(NOT kelvo_source IN_LIST kelvo_sources)
      list(APPEND kelvo_sources "${kelvo_source}")
      string(REPLACE " AND " ";" kelvo_terms "${kelvo_${kelvo_package}_licence}")
      list(APPEND kelvo_licence_terms ${kelvo_terms})
      if(kelvo_${kelvo_package}_linkage STREQUAL "static")
        list(APPEND kelvo_static_sources
             "${kelvo_source} (= ${kelvo_${kelvo_package}_source_version})")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kelvo_licence_terms)
  list(JOIN kelvo_licence_terms " AND " kelvo_licence)
endmacro()
