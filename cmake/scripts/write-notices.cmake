# Run after kelvo is linked, from the components the link used: writes
#
#   THIRD-PARTY-NOTICES.txt  each component, its version and licence, its
#                            Debian copyright file whole and the texts of
#                            /usr/share/common-licenses its licences name;
#                            shipped in every package
#   debian-copyright         the .deb's copyright file, machine-readable
#
#   COMPONENTS  kelvo-components.tsv
#   TEXTS       the texts of the licence exceptions no copyright file holds
#   LICENSE     kelvo's licence
#   VERSION     kelvo's version
#   OUTPUT_DIR  where to write
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
kelvo_read_components("${COMPONENTS}")

# An SPDX expression in Debian's copyright syntax: "and", "or", "with X
# exception", and Debian's short names (Expat for MIT, GPL-3+).
function(kelvo_debian_licence out expression)
  string(REPLACE " AND " " and " expression "${expression}")
  string(REPLACE " OR " " or " expression "${expression}")
  string(REGEX REPLACE " WITH GCC-exception-3\\.1" " with GCC-Runtime-Library-3.1 exception"
                       expression "${expression}")
  string(REGEX REPLACE " WITH ([A-Za-z0-9.-]+)" " with \\1 exception" expression "${expression}")
  string(REGEX REPLACE "(^| )MIT( |$)" "\\1Expat\\2" expression "${expression}")
  string(REGEX REPLACE "\\.0-or-later" "+" expression "${expression}")
  string(REGEX REPLACE "-or-later" "+" expression "${expression}")
  string(REGEX REPLACE "\\.0-only|-only" "" expression "${expression}")
  string(REGEX REPLACE "LicenseRef-" "" expression "${expression}")
  set(${out} "${expression}" PARENT_SCOPE)
endfunction()

# A text as the paragraph of a field: each line indented, empty lines " .".
function(kelvo_debian_paragraph out text)
  string(STRIP "${text}" text)
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}\n")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${LICENSE}" kelvo_license_text)
file(STRINGS "${LICENSE}" kelvo_copyright LIMIT_COUNT 1 REGEX "^Copyright")
string(REGEX REPLACE "^Copyright (\\([Cc]\\) )?" "" kelvo_copyright_holders "${kelvo_copyright}")
kelvo_os_release()
set(system "${kelvo_os_PRETTY_NAME}")

set(carried OFF)
set(lgpl_carried OFF)
set(copyleft_sources "")
set(listing "")
set(deb_listing "")
set(texts "")
set(holders "")
foreach(source IN LISTS kelvo_sources)
  set(packages "")
  set(files "")
  set(terms "")
  set(others "")
  foreach(package IN LISTS kelvo_packages)
    if(kelvo_${package}_source STREQUAL source)
      list(APPEND packages "${package} ${kelvo_${package}_version}")
      list(APPEND files ${kelvo_${package}_files})
      string(REPLACE " AND " ";" package_terms "${kelvo_${package}_licence}")
      list(APPEND terms ${package_terms})
      list(APPEND others ${kelvo_${package}_others})
      set(one "${package}") # any of them: they share the source's version
    endif()
  endforeach()
  list(REMOVE_DUPLICATES terms)
  list(JOIN terms " AND " licence)
  if(kelvo_${one}_linkage STREQUAL "static")
    set(carried ON)
    # A copyleft that no exception lifts: its source goes beside the
    # binaries, and an LGPL one must let the user relink.
    string(REGEX REPLACE "[A-Za-z0-9.+-]+ WITH [A-Za-z0-9.+-]+" "" bare "${licence}")
    if(bare MATCHES "LGPL")
      set(lgpl_carried ON)
    endif()
    if(bare MATCHES "GPL")
      string(REGEX REPLACE "^[0-9]+:" "" bare_version "${kelvo_${one}_source_version}")
      list(APPEND copyleft_sources "${source} ${kelvo_${one}_source_version}: ${source}_${bare_version}.dsc")
    endif()
  endif()
  list(JOIN packages ", " packages)
  list(JOIN files "\n      " files)
  string(APPEND listing "  ${source} ${kelvo_${one}_source_version}: ${licence}\n"
         "    from ${packages}:\n      ${files}\n")
  if(others)
    list(JOIN others "\n      " others)
    string(APPEND listing "    of which under another licence than the rest of their file:\n"
           "      ${others}\n")
  endif()
  kelvo_debian_licence(debian_licence "${licence}")
  if(source STREQUAL "glibc" AND packages MATCHES "-cross ")
    # A cross toolchain's C library, which no security update of the
    # release's own reaches.
    string(APPEND listing "    (the C library of Debian's cross toolchain, built when the toolchain\n"
           "    was: not the release's libc6-dev for the architecture, nor updated with it)\n")
  endif()
  string(APPEND deb_listing " ${source} ${kelvo_${one}_source_version} (${packages}):\n"
         "  ${debian_licence}\n")
  set(copyright_file "/usr/share/doc/${one}/copyright")
  file(READ "${copyright_file}" copyright)
  string(APPEND texts "\n==== ${source}: ${copyright_file}\n\n${copyright}")
  list(APPEND holders "${kelvo_${one}_holders}")
endforeach()

# Each licence the whole names but kelvo's, and where Debian keeps its text:
# GPL-3.0-or-later is base-files' GPL-3, LGPL-2.1-or-later its LGPL-2.1.
string(REGEX MATCHALL "[A-Za-z0-9.+-]+" identifiers "${kelvo_licence}")
list(REMOVE_ITEM identifiers AND OR WITH MIT)
list(REMOVE_DUPLICATES identifiers)
foreach(identifier IN LISTS identifiers)
  string(REGEX REPLACE "(\\.0)?(-or-later|-only)$" "" common_name "${identifier}")
  set(common_text_of_${identifier} "")
  if(EXISTS "/usr/share/common-licenses/${common_name}")
    set(common_text_of_${identifier} "/usr/share/common-licenses/${common_name}")
    file(READ "${common_text_of_${identifier}}" licence_text)
    string(APPEND texts "\n==== ${common_text_of_${identifier}}\n\n${licence_text}")
  endif()
endforeach()
# Each exception that no copyright file holds, in the words of the code it
# covers: TEXTS/EXCEPTION.LICENCE.txt.
string(REGEX MATCHALL "[A-Za-z0-9.+-]+ WITH [A-Za-z0-9.+-]+" excepted "${kelvo_licence}")
list(REMOVE_DUPLICATES excepted)
foreach(term IN LISTS excepted)
  string(REGEX REPLACE " WITH .*" "" base "${term}")
  string(REGEX REPLACE ".* WITH " "" exception_name "${term}")
  set(exception_text_of_${exception_name}_${base} "${TEXTS}/${exception_name}.${base}.txt")
  if(EXISTS "${exception_text_of_${exception_name}_${base}}")
    file(READ "${exception_text_of_${exception_name}_${base}}" licence_text)
    string(APPEND texts "\n==== ${exception_name} (with ${base})\n\n${licence_text}")
  endif()
endforeach()

if(carried)
  set(how "kelvo is linked statically: besides its own code, the program carries\n"
          "parts of the components below, as the Debian packages named ship them,\n"
          "on ${system}.")
else()
  set(how "kelvo is linked dynamically: it carries no code of other projects, and\n"
          "loads the libraries of the components below when it starts.")
endif()
string(CONCAT how ${how})
set(relinking "")
if(lgpl_carried)
  # What the LGPL asks: the means to relink with a modified library.
  string(
    CONCAT relinking
           "\nRelinking kelvo with another C library\n\n"
           "The GNU LGPL lets you replace the C library in kelvo with a modified one.\n"
           "kelvo's sources are public under the MIT licence: unpack the source tarball\n"
           "of this release and link it against your library, whose folder LIBDIR\n"
           "holds libc.a and its start files (crt1.o, crti.o, crtn.o):\n\n"
           "    tar -xzf kelvo-${VERSION}.tar.gz && cd kelvo-${VERSION}\n"
           "    cmake --preset release -DCMAKE_EXE_LINKER_FLAGS=\"-BLIBDIR -LLIBDIR\"\n"
           "    cmake --build build/release\n\n"
           "-B makes the compiler take the start files from LIBDIR, -L the library.\n"
           "Add -DKELVO_STATIC=OFF to link dynamically, so that kelvo uses the C\n"
           "library the system loads, whichever that is.\n")
endif()
if(copyleft_sources)
  list(JOIN copyleft_sources "\n  " copyleft_sources)
  string(
    CONCAT relinking
           "${relinking}\nCorresponding source\n\n"
           "Every folder of this release's binaries also holds kelvo's source tarball,\n"
           "kelvo-${VERSION}.tar.gz, and the Debian source package of each component\n"
           "above under a copyleft licence, as the Debian archive published it: the\n"
           ".dsc file named here and the files it lists, each in the folder's\n"
           "SHA256SUMS.\n  ${copyleft_sources}\n")
endif()
set(unidentified "")
if(kelvo_unidentified)
  list(JOIN kelvo_unidentified "\n  " unidentified)
  set(unidentified "\nAlso linked, from files no Debian package ships, which these notices\n"
                   "therefore cannot describe:\n  ${unidentified}\n")
  string(CONCAT unidentified ${unidentified})
endif()
string(
  CONCAT notices
         "kelvo ${VERSION}: notices for the code of other projects\n\n"
         "kelvo itself is under the MIT licence (LICENSE, beside this file).\n${how}\n\n"
         "The program as a whole: ${kelvo_licence}\n\n"
         "Components\n\n${listing}${unidentified}${relinking}\n"
         "Each component's copyright file follows, as its Debian package ships it,\n"
         "then the licence texts those files refer to.\n${texts}")
file(WRITE "${OUTPUT_DIR}/THIRD-PARTY-NOTICES.txt" "${notices}")

# Debian's machine-readable format, for the .deb: Files: * for kelvo's own
# sources, the header's License for the program as a whole, every licence
# by Debian's short name, and each text that /usr/share/common-licenses does
# not hold given in full (kelvo's, and the GCC runtime library exception,
# from the gcc source's own copyright file).
# kelvo's licence is its text after the copyright line.
string(FIND "${kelvo_license_text}" "${kelvo_copyright}" license_start)
string(LENGTH "${kelvo_copyright}" copyright_length)
math(EXPR license_start "${license_start} + ${copyright_length}")
string(SUBSTRING "${kelvo_license_text}" ${license_start} -1 license_paragraph)
kelvo_debian_paragraph(license_paragraph "${license_paragraph}")
list(REMOVE_DUPLICATES holders)
list(JOIN holders "\n " holders)
kelvo_debian_licence(whole "${kelvo_licence}")
set(header_fields "")
if(kelvo_sources)
  string(REPLACE "\n" "\n " how "${how}")
  string(
    CONCAT header_fields
           "Copyright: ${kelvo_copyright_holders}\n ${holders}\n"
           "License: ${whole}\n"
           "Comment: ${how}\n${deb_listing}"
           " Their Debian copyright files and licence texts are in\n"
           " /usr/share/doc/kelvo/THIRD-PARTY-NOTICES.txt.gz.\n")
endif()
set(licence_paragraphs "")
string(REPLACE " AND " ";" whole_terms "${kelvo_licence}")
foreach(identifier IN LISTS identifiers)
  # A licence named only with an exception gets its paragraph below.
  if(NOT identifier IN_LIST whole_terms)
    continue()
  endif()
  kelvo_debian_licence(name "${identifier}")
  if(common_text_of_${identifier})
    string(APPEND licence_paragraphs "\nLicense: ${name}\n"
           " On Debian systems, the complete text is in ${common_text_of_${identifier}}.\n")
    continue()
  endif()
  # Else its text as a component's own copyright file gives it.
  set(text "")
  foreach(package IN LISTS kelvo_packages)
    if(text STREQUAL "" AND kelvo_${package}_licence MATCHES "(^| )${identifier}( |$)")
      kelvo_licence_paragraph(text "/usr/share/doc/${package}/copyright" "${name}")
    endif()
  endforeach()
  if(text STREQUAL "")
    message(FATAL_ERROR "kelvo: the .deb's copyright file must give the text of ${identifier}, "
                        "and no component's copyright file has a paragraph License: ${name}")
  endif()
  kelvo_debian_paragraph(text "${text}")
  string(APPEND licence_paragraphs "\nLicense: ${name}\n${text}")
endforeach()
# Each licence with an exception: where Debian keeps the licence, then the
# exception's text, from the copyright file of the component it covers (the
# GCC runtime library exception) or from TEXTS.
foreach(term IN LISTS excepted)
  string(REGEX REPLACE " WITH .*" "" base "${term}")
  string(REGEX REPLACE ".* WITH " "" exception_name "${term}")
  set(exception "")
  if(exception_name STREQUAL "GCC-exception-3.1")
    foreach(package IN LISTS kelvo_packages)
      if(exception STREQUAL "" AND kelvo_${package}_licence MATCHES "GCC-exception-3\\.1")
        file(READ "/usr/share/doc/${package}/copyright" copyright)
        if(copyright MATCHES
           "(GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC\\.)\n")
          set(exception "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
  elseif(EXISTS "${exception_text_of_${exception_name}_${base}}")
    file(READ "${exception_text_of_${exception_name}_${base}}" exception)
  endif()
  if(exception STREQUAL "" OR common_text_of_${base} STREQUAL "")
    message(FATAL_ERROR "kelvo: the .deb's copyright file must give the text of ${term}, and "
                        "neither a component's copyright file nor ${TEXTS} holds it")
  endif()
  kelvo_debian_paragraph(exception "${exception}")
  kelvo_debian_licence(name "${term}")
  kelvo_debian_licence(base_name "${base}")
  string(APPEND licence_paragraphs "\nLicense: ${name}\n"
         " On Debian systems, the complete text of ${base_name} is in\n"
         " ${common_text_of_${base}}; the exception follows.\n .\n${exception}")
endforeach()
string(
  CONCAT copyright
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: kelvo\n"
         "${header_fields}"
         "\nFiles: *\n"
         "Copyright: ${kelvo_copyright_holders}\n"
         "License: Expat\n"
         "\nLicense: Expat\n"
         "${license_paragraph}"
         "${licence_paragraphs}")
file(WRITE "${OUTPUT_DIR}/debian-copyright" "${copyright}")
