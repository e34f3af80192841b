# Read by cpack before it stages each package: everything it runs from then
# on takes the release's time instead of the clock's (strip stamps a PE file
# with it; rpmbuild and the archive writers date their entries with it).
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KELVO_SOURCE_DATE_EPOCH}")
