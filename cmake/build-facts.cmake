# Writes kelvo-build.cmake beside kelvo: how this tree built it, so that a
# test tree elsewhere (the cross builds are tested on this machine, in trees
# of their own) checks what this build claims, installs it with this tree's
# rules, and starts it the way the toolchain says.
#
# Sets the same KELVO_BUILT_* variables here, for this tree's own tests.
set(KELVO_BUILT_SANITIZED ${KELVO_SANITIZED})
set(KELVO_BUILT_WINDOWS ${WIN32})
set(KELVO_BUILT_STATICALLY ${KELVO_LINKS_STATICALLY})
set(KELVO_BUILT_IN_ORDER ${KELVO_LINKS_IN_ORDER})
set(KELVO_BUILT_REGISTERS_UNWIND_TABLES ${KELVO_REGISTERS_UNWIND_TABLES})
set(KELVO_BUILT_ORDER_FILE "${KELVO_LINK_ORDER_FILE}")
foreach(property NOEXECSTACK RELRO BIND_NOW PIE CET)
  set(KELVO_BUILT_CLAIMS_${property} ${KELVO_CLAIMS_${property}})
endforeach()
set(KELVO_BUILT_DIR "${PROJECT_BINARY_DIR}")
# Where the install rules put the program and its manual page, under the prefix.
if(WIN32)
  set(KELVO_BUILT_INSTALLED_PROGRAM "kelvo.exe")
  set(KELVO_BUILT_INSTALLED_MANUAL "")
else()
  set(KELVO_BUILT_INSTALLED_PROGRAM "${CMAKE_INSTALL_BINDIR}/kelvo")
  set(KELVO_BUILT_INSTALLED_MANUAL "${CMAKE_INSTALL_MANDIR}/man1/kelvo.1")
endif()
# The toolchain's way to run what it builds (qemu, wine), with the commands
# that prepare it once and tidy up after it.
set(KELVO_BUILT_LAUNCHER "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(KELVO_BUILT_LAUNCHER_SETUP "${KELVO_EMULATOR_SETUP}")
set(KELVO_BUILT_LAUNCHER_CLEANUP "${KELVO_EMULATOR_CLEANUP}")

set(facts "")
foreach(fact SANITIZED WINDOWS STATICALLY IN_ORDER ORDER_FILE REGISTERS_UNWIND_TABLES
             CLAIMS_NOEXECSTACK CLAIMS_RELRO CLAIMS_BIND_NOW CLAIMS_PIE CLAIMS_CET DIR
             INSTALLED_PROGRAM INSTALLED_MANUAL LAUNCHER LAUNCHER_SETUP LAUNCHER_CLEANUP)
  string(APPEND facts "set(KELVO_BUILT_${fact} [==[${KELVO_BUILT_${fact}}]==])\n")
endforeach()
string(APPEND facts "set(KELVO_BUILT_CONFIG [==[$<CONFIG>]==])\n")
file(GENERATE OUTPUT "$<TARGET_FILE_DIR:kelvo>/kelvo-build.cmake"
     CONTENT "# Made by kelvo's build: how it built $<TARGET_FILE_NAME:kelvo>.\n${facts}")
