# Run after kelvo is linked, from the components the link used: writes
#
#   THIRD-PARTY-NOTICES.txt  each component, its version and licence, its
#                            Debian copyright file whole and the texts of
#                            /usr/share/common-licenses its licences name;
#                            shipped in every package
#   debian-copyright         the .deb's copyright file, machine-readable
#
#   COMPONENTS  kelvo-components.tsv
#   LICENSE     kelvo's licence
#   VERSION     kelvo's version
#   OUTPUT_DIR  where to write
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
kelvo_read_components("${COMPONENTS}")
file(READ "${LICENSE}" kelvo_license_text)
file(STRINGS "${LICENSE}" kelvo_copyright LIMIT_COUNT 1 REGEX "^Copyright")
string(REGEX REPLACE "^Copyright (\\([Cc]\\) )?" "" kelvo_copyright_holders "${kelvo_copyright}")
kelvo_os_release()
set(system "${kelvo_os_PRETTY_NAME}")

set(carried OFF)
set(lgpl_carried OFF)
set(listing "")
set(deb_listing "")
set(texts "")
set(holders "")
foreach(source IN LISTS kelvo_sources)
  set(packages "")
  set(files "")
  foreach(package IN LISTS kelvo_packages)
    if(kelvo_${package}_source STREQUAL source)
      list(APPEND packages "${package} ${kelvo_${package}_version}")
      list(APPEND files ${kelvo_${package}_files})
      set(one "${package}") # any of them: they share the source's facts
    endif()
  endforeach()
  set(licence "${kelvo_${one}_licence}")
  if(kelvo_${one}_linkage STREQUAL "static")
    set(carried ON)
    if(licence MATCHES "LGPL")
      set(lgpl_carried ON)
    endif()
  endif()
  list(JOIN packages ", " packages)
  list(JOIN files "\n      " files)
  string(APPEND listing "  ${source} ${kelvo_${one}_source_version}: ${licence}\n"
         "    from ${packages}:\n      ${files}\n")
  string(APPEND deb_listing " ${source} ${kelvo_${one}_source_version} (${packages}):\n"
         "  ${licence}\n")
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

# Debian's machine-readable format: the program's stanza names every
# component; the notices file has their texts. kelvo's licence is its text
# after the copyright line, indented as a paragraph.
string(FIND "${kelvo_license_text}" "${kelvo_copyright}" license_start)
string(LENGTH "${kelvo_copyright}" copyright_length)
math(EXPR license_start "${license_start} + ${copyright_length}")
string(SUBSTRING "${kelvo_license_text}" ${license_start} -1 license_paragraph)
string(STRIP "${license_paragraph}" license_paragraph)
string(REPLACE "\n" "\n " license_paragraph " ${license_paragraph}")
string(REPLACE "\n \n" "\n .\n" license_paragraph "${license_paragraph}\n")
list(REMOVE_DUPLICATES holders)
list(JOIN holders "\n " holders)
set(program_stanza "")
if(kelvo_sources)
  string(REPLACE "\n" "\n " how "${how}")
  string(
    CONCAT program_stanza
           "\nFiles: usr/bin/kelvo\n"
           "Copyright: ${kelvo_copyright_holders}\n ${holders}\n"
           "License: ${kelvo_licence}\n"
           "Comment: ${how}\n${deb_listing}"
           " Their notices and licence texts are in\n"
           " /usr/share/doc/kelvo/THIRD-PARTY-NOTICES.txt.gz.\n")
endif()
set(licence_paragraphs "")
foreach(identifier IN LISTS identifiers)
  set(where "${common_text_of_${identifier}}")
  if(where STREQUAL "")
    set(where "/usr/share/doc/kelvo/THIRD-PARTY-NOTICES.txt.gz")
  endif()
  string(APPEND licence_paragraphs "\nLicense: ${identifier}\n"
         " On Debian systems, its text is in ${where}.\n")
endforeach()
string(
  CONCAT copyright
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: kelvo\n\n"
         "Files: *\n"
         "Copyright: ${kelvo_copyright_holders}\n"
         "License: MIT\n"
         "${program_stanza}"
         "\nLicense: MIT\n"
         "${license_paragraph}"
         "${licence_paragraphs}")
file(WRITE "${OUTPUT_DIR}/debian-copyright" "${copyright}")
