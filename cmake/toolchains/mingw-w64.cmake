# Windows, with Debian's MinGW-w64 cross compiler g++-mingw-w64-<arch>-posix.
# The preset names the target by its GNU triple, KELVO_TARGET_TRIPLE:
# x86_64-w64-mingw32 for 64-bit Windows, i686-w64-mingw32 for 32-bit.
set(KELVO_TARGET_TRIPLE "" CACHE STRING "The target's GNU triple, as Debian names its MinGW-w64 compiler")
# The checks configure runs are projects of their own that read this file
# again: they must see the same target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVO_TARGET_TRIPLE)
if(NOT KELVO_TARGET_TRIPLE MATCHES "^(x86_64|i686)-w64-mingw32$")
  message(FATAL_ERROR "kelvo: mingw-w64.cmake needs KELVO_TARGET_TRIPLE x86_64-w64-mingw32 or "
                      "i686-w64-mingw32, not '${KELVO_TARGET_TRIPLE}'")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
set(CMAKE_CXX_COMPILER ${KELVO_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVO_TARGET_TRIPLE}-windres)
# The README names the Windows it is for.
set(KELVO_WINDOWS_BITS 32)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KELVO_WINDOWS_BITS 64)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KELVO_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for it run here under wine (Debian's wine64; for 32-bit
# ones, wine32 beside it, once dpkg knows i386), in a prefix of this build's
# own, which the setup makes and whose server the cleanup stops.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine.sh" "${CMAKE_BINARY_DIR}/wine")
set(KELVO_EMULATOR_SETUP ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
set(KELVO_EMULATOR_CLEANUP ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
