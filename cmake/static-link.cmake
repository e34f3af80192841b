# Defines kelvo_link_options, which links statically where KELVO_STATIC asks
# and the toolchain can, as a static PIE where KELVO_STATIC_PIE asks too, and
# sets KELVO_LINKS_STATICALLY and KELVO_LINKS_STATIC_PIE to say which; and
# keeps the link time out of a Windows program.
add_library(kelvo_link_options INTERFACE)
set(KELVO_LINKS_STATICALLY OFF)
set(KELVO_LINKS_STATIC_PIE OFF)
set(kelvo_static_link -static)
set(kelvo_static_compile "")
if(KELVO_STATIC_PIE)
  set(kelvo_static_link -static-pie)
  set(kelvo_static_compile -fPIE)
endif()
if(KELVO_STATIC AND NOT MSVC)
  include(CheckCXXSourceCompiles)
  # The answer depends on the compiler and the flags (a sanitizer rules a
  # static link out), so it is kept under a name made from them: changing
  # either asks again.
  string(MD5 probe
         "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS};${kelvo_static_link}")
  set(CMAKE_REQUIRED_FLAGS ${kelvo_static_compile})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${kelvo_static_link})
  check_cxx_source_compiles("#include <iostream>\nint main() { std::cout << 1; }"
                            KELVO_CAN_LINK_STATICALLY_${probe})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(KELVO_LINKS_STATICALLY ${KELVO_CAN_LINK_STATICALLY_${probe}})
endif()
if(KELVO_LINKS_STATICALLY)
  target_compile_options(kelvo_link_options INTERFACE ${kelvo_static_compile})
  target_link_options(kelvo_link_options INTERFACE ${kelvo_static_link} LINKER:--gc-sections)
  set(KELVO_LINKS_STATIC_PIE ${KELVO_STATIC_PIE})
elseif(KELVO_STATIC)
  message(STATUS "kelvo: static linking is not available here; linking dynamically")
endif()

# llvm-strip 14 rejects a static glibc binary, and install --strip carries
# on without a word, so a static build is stripped with GNU strip.
if(KELVO_LINKS_STATICALLY AND CMAKE_STRIP MATCHES "llvm-strip")
  find_program(KELVO_GNU_STRIP NAMES ${CMAKE_LIBRARY_ARCHITECTURE}-strip strip
               DOC "GNU strip, for the static kelvo that llvm-strip cannot strip")
  if(NOT KELVO_GNU_STRIP)
    message(FATAL_ERROR "kelvo: a static build is stripped with GNU strip, which is missing: "
                        "install Debian's binutils, or configure with -DKELVO_STATIC=OFF")
  endif()
  set(CMAKE_STRIP "${KELVO_GNU_STRIP}")
endif()

# GNU ld stamps a PE file with the time of its link; without it, the same
# sources give the same kelvo.exe.
target_link_options(
  kelvo_link_options INTERFACE
  $<$<AND:$<PLATFORM_ID:Windows>,$<CXX_COMPILER_ID:GNU>>:LINKER:--no-insert-timestamp>)
