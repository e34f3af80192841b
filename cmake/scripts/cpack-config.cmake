# cpack's project config file, read before it stages each package:
# everything it runs from then on takes the release's time instead of the
# clock's (strip stamps a PE file with it; rpmbuild and the archive writers
# date their entries with it).
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KELVO_SOURCE_DATE_EPOCH}")

# The RPM's licence is the whole program's: kelvo's and what it carries.
if(CPACK_KELVO_COMPONENTS)
  include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
  kelvo_read_components("${CPACK_KELVO_COMPONENTS}")
  set(CPACK_RPM_PACKAGE_LICENSE "${kelvo_licence}")
endif()
