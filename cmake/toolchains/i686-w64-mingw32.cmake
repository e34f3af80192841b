# 32-bit Windows, with Debian's g++-mingw-w64-i686-posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# The README names the Windows it is for.
set(KELVO_WINDOWS_BITS 32)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for it run here under wine's 32-bit loader (Debian's
# wine32, beside wine64, once dpkg knows i386), in a prefix of this build's
# own, which the setup makes and whose server the cleanup stops.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine.sh" "${CMAKE_BINARY_DIR}/wine")
set(KELVO_EMULATOR_SETUP ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
set(KELVO_EMULATOR_CLEANUP ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
