# Writes kelvo-build.cmake beside kelvo: how this tree built it, so that a
# test tree elsewhere (the cross builds are tested on this machine, in trees
# of their own) checks what this build claims, installs it with this tree's
# rules, and starts it the way the toolchain says.
#
# A fact is one kelvo_build_fact() line below: its name, its kind, what it
# says, and its value. It is KELVO_BUILT_<NAME> here and in every test tree
# that reads the file; the tests see a BOOL or STRING fact as a C++ constant
# named after it (LINKED_STATICALLY: kLinkedStatically). A LIST serves CMake
# alone. Provides KELVO_BUILD_FACTS, "NAME KIND" of each, and for each
# KELVO_BUILT_<NAME> and KELVO_BUILD_FACT_SAYS_<NAME>. Uses what
# static-link.cmake and hardening.cmake provide, and the toolchain file's
# CMAKE_CROSSCOMPILING_EMULATOR and KELVO_EMULATOR_SETUP and _CLEANUP.
set(KELVO_BUILD_FACTS "")
macro(kelvo_build_fact name kind says)
  list(APPEND KELVO_BUILD_FACTS "${name} ${kind}")
  set(KELVO_BUILD_FACT_SAYS_${name} "${says}")
  set(KELVO_BUILT_${name} ${ARGN})
endmacro()

kelvo_build_fact(WINDOWS BOOL "A Windows program: its line ends with CR LF, and it knows no SIGPIPE"
                 ${WIN32})
kelvo_build_fact(SANITIZED BOOL "Built with sanitizers, which cannot run under ptrace or valgrind"
                 ${KELVO_SANITIZED})
kelvo_build_fact(LINKED_STATICALLY BOOL "Linked statically" ${KELVO_LINKS_STATICALLY})
kelvo_build_fact(LINKED_STATIC_PIE BOOL "Linked as a static PIE (KELVO_STATIC_PIE)"
                 ${KELVO_LINKS_STATIC_PIE})
kelvo_build_fact(LINKED_IN_ORDER BOOL "Linked by lld in the order of the list of functions below"
                 ${KELVO_LINKS_IN_ORDER})
kelvo_build_fact(LINK_ORDER_FILE STRING "That list" "${KELVO_LINK_ORDER_FILE}")
kelvo_build_fact(
  REGISTERS_UNWIND_TABLES BOOL
  "Registers its unwind tables as it starts (crtbeginT.o), so needs no index of them"
  ${KELVO_REGISTERS_UNWIND_TABLES})
kelvo_build_fact(CLAIMS_NON_EXECUTABLE_STACK BOOL "What the build claims the linked program has"
                 ${KELVO_CLAIMS_NOEXECSTACK})
foreach(property RELRO BIND_NOW PIE CET)
  kelvo_build_fact(CLAIMS_${property} BOOL "" ${KELVO_CLAIMS_${property}})
endforeach()
kelvo_build_fact(HARDENING BOOL "Built with kelvo's hardening options (KELVO_HARDENING)"
                 ${KELVO_HARDENING})
# "none" rather than nothing: the tests' clang-tidy rejects an empty string.
set(kelvo_left_to_builder none)
if(KELVO_HARDENING_LEFT_TO_BUILDER)
  set(kelvo_left_to_builder "${KELVO_HARDENING_LEFT_TO_BUILDER}")
endif()
kelvo_build_fact(
  HARDENING_LEFT_TO_BUILDER STRING
  "The protections left to the builder's own flags, as property=flag, separated by semicolons"
  "${kelvo_left_to_builder}")
kelvo_build_fact(BUILD_DIR STRING "The tree that built it, and its configuration"
                 "${PROJECT_BINARY_DIR}")
kelvo_build_fact(BUILD_CONFIG STRING "" "$<CONFIG>")
if(WIN32)
  set(kelvo_installed_program "kelvo.exe")
  set(kelvo_installed_manual "")
else()
  set(kelvo_installed_program "${CMAKE_INSTALL_BINDIR}/kelvo")
  set(kelvo_installed_manual "${CMAKE_INSTALL_MANDIR}/man1/kelvo.1")
endif()
kelvo_build_fact(INSTALLED_PROGRAM STRING "Where its install rules put it under the prefix"
                 "${kelvo_installed_program}")
kelvo_build_fact(INSTALLED_MANUAL STRING "And its manual page (empty: none)"
                 "${kelvo_installed_manual}")
# The toolchain's way to run what it builds (qemu, wine), with the commands
# that prepare it once and tidy up after it.
kelvo_build_fact(LAUNCHER LIST "" ${CMAKE_CROSSCOMPILING_EMULATOR})
kelvo_build_fact(LAUNCHER_SETUP LIST "" ${KELVO_EMULATOR_SETUP})
kelvo_build_fact(LAUNCHER_CLEANUP LIST "" ${KELVO_EMULATOR_CLEANUP})

set(kelvo_facts "")
foreach(fact IN LISTS KELVO_BUILD_FACTS)
  string(REGEX REPLACE " .*" "" name "${fact}")
  string(APPEND kelvo_facts "set(KELVO_BUILT_${name} [==[${KELVO_BUILT_${name}}]==])\n")
endforeach()
file(GENERATE OUTPUT "$<TARGET_FILE_DIR:kelvo>/kelvo-build.cmake"
     CONTENT "# Made by kelvo's build: how it built $<TARGET_FILE_NAME:kelvo>.\n${kelvo_facts}")
