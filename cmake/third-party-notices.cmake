# What kelvo's link takes from other projects, found from the link itself:
# the linker writes a map, and after each link scripts/after-link.cmake has
# list-components.cmake turn it into kelvo-components.tsv and
# write-notices.cmake that into the notices the packages ship. Nothing about
# the components is written by hand, so a change of toolchain changes them
# by itself; a step that fails takes the program with it. The
# linker also lists each file it loads (its --trace) in kelvo.trace, which
# the tests check the notices against; list-components reads it only for
# the objects lld's map leaves out.
#
# Needs a linker that writes GNU ld's map and Debian's package database;
# elsewhere kelvo builds as before, without them, and says so. Provides,
# where it makes them (else empty):
#
#   KELVO_THIRD_PARTY_NOTICES  THIRD-PARTY-NOTICES.txt, for every package
#   KELVO_COMPONENTS           kelvo-components.tsv, for the packages' metadata
#   KELVO_DEBIAN_COPYRIGHT     the .deb's copyright file
#
# Uses KELVO_LINKS_STATICALLY (static-link.cmake).
set(KELVO_THIRD_PARTY_NOTICES "")
set(KELVO_COMPONENTS "")
set(KELVO_DEBIAN_COPYRIGHT "")
find_program(KELVO_DPKG_QUERY dpkg-query)
if(NOT KELVO_DPKG_QUERY OR MSVC OR APPLE)
  message(STATUS "kelvo: no GNU linker map or no dpkg-query here: "
                 "the packages carry no third-party notices")
  return()
endif()
set(kelvo_map "${PROJECT_BINARY_DIR}/kelvo.map")
set(kelvo_trace "${PROJECT_BINARY_DIR}/kelvo.trace")
set(KELVO_COMPONENTS "${PROJECT_BINARY_DIR}/kelvo-components.tsv")
set(KELVO_THIRD_PARTY_NOTICES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
set(KELVO_DEBIAN_COPYRIGHT "${PROJECT_BINARY_DIR}/debian-copyright")
set(kelvo_scripts "${CMAKE_CURRENT_LIST_DIR}/scripts")
set(kelvo_licence_table "${PROJECT_SOURCE_DIR}/packaging/component-licences.tsv")
set(kelvo_exception_texts "${PROJECT_SOURCE_DIR}/packaging/licence-exceptions")
file(GLOB kelvo_exception_files CONFIGURE_DEPENDS "${kelvo_exception_texts}/*.txt")
target_link_options(kelvo PRIVATE "LINKER:-Map=${kelvo_map}")
# GNU ld names the archive members it loads only when asked twice; lld
# names them either way. The trace goes to standard output, which the
# launcher puts in the file: nothing else of the link changes.
target_link_options(kelvo PRIVATE "LINKER:--trace,--trace")
set_property(TARGET kelvo PROPERTY RULE_LAUNCH_LINK
                                   "sh \"${kelvo_scripts}/traced-link.sh\" \"${kelvo_trace}\"")
# A changed table or script relinks, so that what they write is never stale.
set_property(
  TARGET kelvo APPEND
  PROPERTY LINK_DEPENDS "${kelvo_licence_table}" ${kelvo_exception_files}
           "${kelvo_scripts}/list-components.cmake"
           "${kelvo_scripts}/write-notices.cmake" "${kelvo_scripts}/read-components.cmake"
           "${kelvo_scripts}/debian.cmake" "${kelvo_scripts}/traced-link.sh"
           "${kelvo_scripts}/after-link.cmake")
add_custom_command(
  TARGET kelvo
  POST_BUILD
  COMMAND
    "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:kelvo>" "-DMAP=${kelvo_map}" "-DTRACE=${kelvo_trace}"
    "-DOWN_DIR=${PROJECT_BINARY_DIR}" "-DSTATIC=${KELVO_LINKS_STATICALLY}"
    "-DLICENCES=${kelvo_licence_table}" "-DTEXTS=${kelvo_exception_texts}"
    "-DCOMPONENTS=${KELVO_COMPONENTS}"
    "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE" "-DVERSION=${PROJECT_VERSION}"
    "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}" -P "${kelvo_scripts}/after-link.cmake"
  BYPRODUCTS "${kelvo_map}" "${kelvo_trace}" "${KELVO_COMPONENTS}" "${KELVO_THIRD_PARTY_NOTICES}"
             "${KELVO_DEBIAN_COPYRIGHT}"
  VERBATIM)
