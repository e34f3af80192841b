# kelvo_link_options: links statically where KELVO_STATIC asks and the
# toolchain can, as a static PIE where KELVO_STATIC_PIE asks too, in start-up
# order where KELVO_LINK_ORDER asks and lld is there; keeps the link time out
# of a Windows program. Provides, for the modules after it:
#
#   KELVO_ELF                  GCC or Clang making ELF programs (not Windows, not macOS)
#   KELVO_BUILDER_COMPILE_FLAGS, KELVO_BUILDER_LINK_FLAGS
#                              the builder's own flags for this build type
#   KELVO_SANITIZED            a sanitizer in the builder's flags rules a static link out
#   KELVO_LINKS_STATICALLY, KELVO_LINKS_STATIC_PIE, KELVO_LINKS_IN_ORDER
#                              what the link does
#   KELVO_LINK_ORDER_FILE      the list of functions it is ordered by
#   KELVO_REGISTERS_UNWIND_TABLES  the program registers its unwind tables as it starts
#   kelvo_check_link()         asks whether a program builds (and runs) with given options
#   kelvo_uses_cout, kelvo_static_compile
#                              a program to ask with, and the static link's compile options
add_library(kelvo_link_options INTERFACE)

string(TOUPPER "${CMAKE_BUILD_TYPE}" kelvo_build_type)
set(KELVO_BUILDER_COMPILE_FLAGS "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${kelvo_build_type}}")
set(KELVO_BUILDER_LINK_FLAGS
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${kelvo_build_type}}")
set(KELVO_ELF OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE)
  set(KELVO_ELF ON)
endif()

# kelvo_check_link(RESULT SOURCE [RUNS] [COMPILE flags...] [LINK options...]):
# sets RESULT to whether SOURCE compiles and links with these on top of the
# builder's flags (and, with RUNS, runs: under the emulator when cross
# compiling). The answer is cached under a name made from the compiler and
# all the flags, so changing any of them asks again.
function(kelvo_check_link result source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "RUNS" "" "COMPILE;LINK")
  string(CONCAT asked "${CMAKE_CXX_COMPILER};${KELVO_BUILDER_COMPILE_FLAGS};"
         "${KELVO_BUILDER_LINK_FLAGS};${arg_COMPILE};${arg_LINK};${source}")
  string(MD5 key "${asked}")
  # A string of flags, as the compiler's command line takes them.
  string(JOIN " " CMAKE_REQUIRED_FLAGS ${arg_COMPILE})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${arg_LINK})
  if(arg_RUNS)
    include(CheckCXXSourceRuns)
    check_cxx_source_runs("${source}" ${result}_${key})
  else()
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("${source}" ${result}_${key})
  endif()
  set(${result} ${${result}_${key}} PARENT_SCOPE)
endfunction()
set(kelvo_uses_cout "#include <iostream>\nint main() { std::cout << 1; }")

option(KELVO_STATIC "Link kelvo statically where the toolchain can" ON)
option(KELVO_STATIC_PIE "Make a static kelvo position-independent, for ASLR" OFF)
set(KELVO_LINKS_STATICALLY OFF)
set(KELVO_LINKS_STATIC_PIE OFF)
set(kelvo_static_link -static)
set(kelvo_static_compile "")
if(KELVO_STATIC_PIE)
  set(kelvo_static_link -static-pie)
  set(kelvo_static_compile -fPIE)
endif()
# A sanitizer's runtime needs the dynamic loader: with -static-pie GCC even
# links one statically, into a program that runs nothing.
set(KELVO_SANITIZED OFF)
if("${KELVO_BUILDER_COMPILE_FLAGS} ${KELVO_BUILDER_LINK_FLAGS}" MATCHES "-fsanitize=")
  set(KELVO_SANITIZED ON)
endif()
if(KELVO_STATIC AND NOT MSVC AND NOT KELVO_SANITIZED)
  kelvo_check_link(KELVO_LINKS_STATICALLY "${kelvo_uses_cout}" COMPILE ${kelvo_static_compile}
                   LINK ${kelvo_static_link})
endif()
if(KELVO_LINKS_STATICALLY)
  target_compile_options(kelvo_link_options INTERFACE ${kelvo_static_compile})
  target_link_options(kelvo_link_options INTERFACE ${kelvo_static_link} LINKER:--gc-sections)
  set(KELVO_LINKS_STATIC_PIE ${KELVO_STATIC_PIE})
elseif(KELVO_STATIC AND KELVO_SANITIZED)
  message(STATUS "kelvo: a sanitizer's runtime needs the dynamic loader; linking dynamically")
elseif(KELVO_STATIC)
  message(STATUS "kelvo: static linking is not available here; linking dynamically")
endif()

# A plain static link starts with crtbeginT.o, which registers the program's
# unwind tables with libgcc as it starts. GCC 12's libgcc only queues them;
# GCC 13's and later index every table there and then (on Debian 13, five
# sixths of kelvo's instructions). crtbegin.o, the start file of a dynamic
# non-PIE program, registers nothing: the unwinder finds the tables through
# the program headers, as in a static PIE, once the linker writes their index
# (--eh-frame-hdr). GCC and Clang look for start files in a -B folder first,
# so one that holds crtbegin.o under crtbeginT.o's name swaps the two; the
# swap stays only if a program so linked catches an exception.
set(KELVO_REGISTERS_UNWIND_TABLES OFF)
if(KELVO_LINKS_STATICALLY AND NOT KELVO_LINKS_STATIC_PIE AND KELVO_ELF)
  set(KELVO_REGISTERS_UNWIND_TABLES ON)
  # Asked with the -B folders a toolchain file gives every link (linux.cmake:
  # the release's GCC runtime), which choose the start files too.
  separate_arguments(kelvo_toolchain_link UNIX_COMMAND "${CMAKE_CXX_STANDARD_LIBRARIES}")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" ${kelvo_toolchain_link} -print-libgcc-file-name
                  OUTPUT_VARIABLE kelvo_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" ${kelvo_toolchain_link} -print-file-name=crtbegin.o
                  OUTPUT_VARIABLE kelvo_crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(kelvo_libgcc MATCHES "/gcc(-cross)?/[^/]+/([0-9]+)/libgcc\\.a$" AND CMAKE_MATCH_2
                                                                          GREATER_EQUAL 13
     AND IS_ABSOLUTE "${kelvo_crtbegin}" AND EXISTS "${kelvo_crtbegin}"
     AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
    set(kelvo_start_files "${PROJECT_BINARY_DIR}/start-files")
    file(MAKE_DIRECTORY "${kelvo_start_files}")
    file(CREATE_LINK "${kelvo_crtbegin}" "${kelvo_start_files}/crtbeginT.o" SYMBOLIC)
    set(kelvo_unregistered_link "-B${kelvo_start_files}/" LINKER:--eh-frame-hdr)
    kelvo_check_link(
      KELVO_CATCHES_UNREGISTERED
      "int main() { try { throw 1; } catch (int) { return 0; } return 1; }" RUNS
      LINK ${kelvo_static_link} ${kelvo_unregistered_link})
    if(KELVO_CATCHES_UNREGISTERED)
      target_link_options(kelvo_link_options INTERFACE ${kelvo_unregistered_link})
      set(KELVO_REGISTERS_UNWIND_TABLES OFF)
    else()
      message(STATUS "kelvo: a static program linked with crtbegin.o cannot catch an exception "
                     "here; linking with crtbeginT.o, which registers its unwind tables")
    endif()
  endif()
endif()

# A static kelvo runs a few hundred functions of the 3,000 it holds, spread
# over all of its code; linked by lld in the order they first run, they sit
# together, and the kernel maps a fraction of the pages. Nothing else
# changes. The list is src/link-order.txt (bench/link-order.sh makes it).
option(KELVO_LINK_ORDER "Link a static kelvo with lld, its start-up's functions first" ON)
set(KELVO_LINKS_IN_ORDER OFF)
set(KELVO_LINK_ORDER_FILE "${PROJECT_SOURCE_DIR}/src/link-order.txt")
if(KELVO_LINK_ORDER AND KELVO_LINKS_STATICALLY AND KELVO_ELF)
  # separate-code keeps the data lld would put beside code off its pages.
  set(kelvo_ordered_link -fuse-ld=lld LINKER:-z,separate-code
                         "LINKER:--symbol-ordering-file=${KELVO_LINK_ORDER_FILE}"
                         LINKER:--no-warn-symbol-ordering)
  # A cross GCC looks for ld.lld only among its own programs: -B shows it one.
  find_program(KELVO_LLD ld.lld DOC "LLVM's linker, for the start-up order")
  if(KELVO_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/lld")
    file(CREATE_LINK "${KELVO_LLD}" "${PROJECT_BINARY_DIR}/lld/ld.lld" SYMBOLIC)
    list(APPEND kelvo_ordered_link "-B${PROJECT_BINARY_DIR}/lld/")
  endif()
  get_target_property(kelvo_links kelvo_link_options INTERFACE_LINK_OPTIONS)
  kelvo_check_link(KELVO_CAN_LINK_IN_ORDER "${kelvo_uses_cout}" COMPILE ${kelvo_static_compile}
                   LINK ${kelvo_links} ${kelvo_ordered_link})
  if(KELVO_CAN_LINK_IN_ORDER)
    target_link_options(kelvo_link_options INTERFACE ${kelvo_ordered_link})
    set_property(TARGET kelvo_link_options APPEND PROPERTY INTERFACE_LINK_DEPENDS
                                                           "${KELVO_LINK_ORDER_FILE}")
    set(KELVO_LINKS_IN_ORDER ON)
  else()
    # Why, in the words of lld or of the compiler (which may find no ld.lld).
    try_compile(
      kelvo_ordered_link_again SOURCE_FROM_CONTENT ordered.cpp "${kelvo_uses_cout}"
      COMPILE_DEFINITIONS ${kelvo_static_compile}
      LINK_OPTIONS ${kelvo_links} ${kelvo_ordered_link}
      OUTPUT_VARIABLE kelvo_ordered_link_output)
    set(kelvo_why "")
    set(kelvo_error_line "(ld\\.lld|collect2|g\\+\\+|clang\\+\\+): (fatal )?error: ([^\n]+)")
    if(kelvo_ordered_link_output MATCHES "${kelvo_error_line}")
      # Without the file and section it names first.
      string(REGEX REPLACE "^[^ ]+:\\([^)]*\\): " "" kelvo_why "${CMAKE_MATCH_3}")
      set(kelvo_why " (${kelvo_why})")
    endif()
    set(kelvo_default_linker "its default linker")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(kelvo_default_linker "GNU ld")
    endif()
    message(STATUS "kelvo: ld.lld (Debian's lld) cannot link for ${CMAKE_SYSTEM_PROCESSOR} in "
                   "start-up order${kelvo_why}: linking with ${kelvo_default_linker}, in its "
                   "own order")
  endif()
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
