# What kelvo's link takes from other projects, found from the link itself:
# the linker writes a map, and after each link components.cmake turns it
# into kelvo-components.tsv and notices.cmake into the notices the packages
# ship. Nothing about the components is written by hand, so a change of
# toolchain changes them by itself.
#
# Needs a linker that writes GNU ld's map and Debian's package database;
# elsewhere kelvo builds as before, without them, and says so.
# Sets KELVO_THIRD_PARTY_NOTICES to the notices' path where it makes them.
set(KELVO_THIRD_PARTY_NOTICES "")
find_program(KELVO_DPKG_QUERY dpkg-query)
if(NOT KELVO_DPKG_QUERY OR MSVC OR APPLE)
  message(STATUS "kelvo: no GNU linker map or no dpkg-query here: "
                 "the packages carry no third-party notices")
  return()
endif()
set(kelvo_map "${PROJECT_BINARY_DIR}/kelvo.map")
set(KELVO_COMPONENTS "${PROJECT_BINARY_DIR}/kelvo-components.tsv")
set(KELVO_THIRD_PARTY_NOTICES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
target_link_options(kelvo PRIVATE "LINKER:-Map=${kelvo_map}")
# A changed table or script relinks, so that what they write is never stale.
set_property(
  TARGET kelvo APPEND
  PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/component-licences.tsv"
           "${CMAKE_CURRENT_LIST_DIR}/components.cmake" "${CMAKE_CURRENT_LIST_DIR}/notices.cmake"
           "${CMAKE_CURRENT_LIST_DIR}/read-components.cmake"
           "${CMAKE_CURRENT_LIST_DIR}/package-of.cmake")
add_custom_command(
  TARGET kelvo
  POST_BUILD
  COMMAND
    "${CMAKE_COMMAND}" "-DMAP=${kelvo_map}" "-DOWN_DIR=${PROJECT_BINARY_DIR}"
    "-DSTATIC=${KELVO_LINKS_STATICALLY}"
    "-DLICENCES=${CMAKE_CURRENT_LIST_DIR}/component-licences.tsv" "-DOUTPUT=${KELVO_COMPONENTS}"
    -P "${CMAKE_CURRENT_LIST_DIR}/components.cmake"
  COMMAND
    "${CMAKE_COMMAND}" "-DCOMPONENTS=${KELVO_COMPONENTS}" "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
    "-DVERSION=${PROJECT_VERSION}" "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}" -P
    "${CMAKE_CURRENT_LIST_DIR}/notices.cmake"
  BYPRODUCTS "${kelvo_map}" "${KELVO_COMPONENTS}" "${KELVO_THIRD_PARTY_NOTICES}"
             "${PROJECT_BINARY_DIR}/debian-copyright"
  VERBATIM)
