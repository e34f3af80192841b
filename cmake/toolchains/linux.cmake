# Linux on another processor, with Debian's cross compiler g++-<triple>.
# The preset names the target twice: KELVO_TARGET_TRIPLE, the compiler's
# GNU triple (aarch64-linux-gnu), and KELVO_QEMU_CPU, qemu-user's name for
# the processor (aarch64), whose qemu-<cpu> runs what the build makes.
#
# Debian has two C libraries for such a target: libc6-dev-<arch>-cross,
# built with the cross compiler and not updated after, and libc6-dev:<arch>,
# the release's own, with its security updates, installable once dpkg knows
# the architecture (dpkg --add-architecture). The cross compiler looks in
# its own folders first; where the release's C library is installed, this
# file puts it first, and with it the release's libstdc++ and libgcc where
# libstdc++-N-dev:<arch> and libgcc-N-dev:<arch> are installed too.
# KELVO_TARGET_LIBC and KELVO_TARGET_GCC_RUNTIME say which of each the link
# takes, "release" or "cross": chosen at a tree's first configure, as its
# compiler's arguments are, unless the builder chooses (-DKELVO_TARGET_LIBC=cross).
set(KELVO_TARGET_TRIPLE "" CACHE STRING "The target's GNU triple, as Debian names its cross compiler")
set(KELVO_QEMU_CPU "" CACHE STRING "qemu-user's name for the target's processor (qemu-<cpu>)")
# The checks configure runs are projects of their own that read this file
# again: they must see the same target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVO_TARGET_TRIPLE KELVO_QEMU_CPU
     KELVO_TARGET_LIBC KELVO_TARGET_GCC_RUNTIME)
if(NOT KELVO_TARGET_TRIPLE OR NOT KELVO_QEMU_CPU)
  message(FATAL_ERROR "kelvo: linux.cmake needs KELVO_TARGET_TRIPLE and KELVO_QEMU_CPU "
                      "(the arm64 preset sets aarch64-linux-gnu and aarch64)")
endif()
set(kelvo_triple "${KELVO_TARGET_TRIPLE}")

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${kelvo_triple}")
set(CMAKE_CXX_COMPILER ${kelvo_triple}-g++)
# Debian names the target's folders by its multiarch tuple, which is not
# always the triple (i386-linux-gnu for i686-linux-gnu), and its packages by
# its architecture (i386).
execute_process(COMMAND dpkg-architecture -t ${kelvo_triple} OUTPUT_VARIABLE kelvo_dpkg_facts
                ERROR_QUIET)
set(kelvo_multiarch "${kelvo_triple}")
set(kelvo_debian_architecture "")
if(kelvo_dpkg_facts MATCHES "DEB_HOST_MULTIARCH=([^\n]+)")
  set(kelvo_multiarch "${CMAKE_MATCH_1}")
endif()
if(kelvo_dpkg_facts MATCHES "DEB_HOST_ARCH=([^\n]+)")
  set(kelvo_debian_architecture "${CMAKE_MATCH_1}")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${kelvo_multiarch})

set(CMAKE_FIND_ROOT_PATH /usr/${kelvo_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE kelvo_gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE kelvo_gcc_headers OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(kelvo_release_libc /usr/lib/${kelvo_multiarch})
set(kelvo_release_gcc /usr/lib/gcc/${kelvo_triple}/${kelvo_gcc_version})
set(kelvo_has_release_libc OFF)
set(kelvo_has_release_gcc OFF)
if(EXISTS ${kelvo_release_libc}/libc.a AND EXISTS /usr/include/${kelvo_multiarch}/bits)
  set(kelvo_has_release_libc ON)
  if(kelvo_gcc_version AND EXISTS ${kelvo_release_gcc}/libstdc++.a
     AND EXISTS /usr/include/${kelvo_multiarch}/c++/${kelvo_gcc_version})
    set(kelvo_has_release_gcc ON)
  endif()
endif()
if(NOT DEFINED KELVO_TARGET_LIBC)
  set(kelvo_choice cross)
  if(kelvo_has_release_libc)
    set(kelvo_choice release)
  endif()
  set(KELVO_TARGET_LIBC ${kelvo_choice} CACHE STRING
      "The C library linked: release (libc6-dev:<arch>) or cross (libc6-dev-<arch>-cross)")
endif()
if(NOT DEFINED KELVO_TARGET_GCC_RUNTIME)
  set(kelvo_choice cross)
  if(kelvo_has_release_gcc AND KELVO_TARGET_LIBC STREQUAL "release")
    set(kelvo_choice release)
  endif()
  set(KELVO_TARGET_GCC_RUNTIME ${kelvo_choice} CACHE STRING
      "The libstdc++ and libgcc linked: release (libstdc++-N-dev:<arch>) or cross")
endif()
if((KELVO_TARGET_LIBC STREQUAL "release" AND NOT kelvo_has_release_libc)
   OR (KELVO_TARGET_GCC_RUNTIME STREQUAL "release"
       AND NOT (kelvo_has_release_gcc AND KELVO_TARGET_LIBC STREQUAL "release")))
  message(FATAL_ERROR "kelvo: this tree links the release's libc6-dev:${kelvo_debian_architecture}"
                      " (and libstdc++-${kelvo_gcc_version}-dev:${kelvo_debian_architecture}), "
                      "which are not installed: install them, or configure with --fresh")
endif()

if(KELVO_TARGET_LIBC STREQUAL "release")
  # The headers in the order a native compiler of the target reads them,
  # each from the package the link takes its library from: the C++
  # library's, the compiler's own, the C library's. They are the compiler's
  # own arguments, so that no CMAKE_CXX_FLAGS of the builder's drops them.
  set(kelvo_cxx_headers /usr/${kelvo_triple}/include/c++/${kelvo_gcc_version})
  set(kelvo_cxx_target_headers ${kelvo_cxx_headers}/${kelvo_triple})
  if(KELVO_TARGET_GCC_RUNTIME STREQUAL "release")
    set(kelvo_cxx_headers /usr/include/c++/${kelvo_gcc_version})
    set(kelvo_cxx_target_headers /usr/include/${kelvo_multiarch}/c++/${kelvo_gcc_version})
  endif()
  list(APPEND CMAKE_CXX_COMPILER -nostdinc)
  foreach(kelvo_folder IN ITEMS ${kelvo_cxx_headers} ${kelvo_cxx_target_headers}
                                ${kelvo_cxx_headers}/backward ${kelvo_gcc_headers}
                                /usr/include/${kelvo_multiarch} /usr/include)
    list(APPEND CMAKE_CXX_COMPILER -isystem ${kelvo_folder})
  endforeach()
  # Start files and libraries: a -B folder comes before the compiler's own.
  # These go last on the link line, so that a -B of the build's own (the
  # start file that static-link.cmake swaps) still comes before them.
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-B${kelvo_release_libc}/")
  if(KELVO_TARGET_GCC_RUNTIME STREQUAL "release")
    string(PREPEND CMAKE_CXX_STANDARD_LIBRARIES_INIT "-B${kelvo_release_gcc}/ ")
  endif()
endif()

# Said once: CMake reads this file more than once, and again in every check.
get_property(kelvo_in_check GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(kelvo_said GLOBAL PROPERTY KELVO_TARGET_LIBC_SAID)
if(NOT kelvo_in_check AND NOT kelvo_said)
  set_property(GLOBAL PROPERTY KELVO_TARGET_LIBC_SAID ON)
  set(kelvo_libc "the cross C library of /usr/${kelvo_triple}")
  if(KELVO_TARGET_LIBC STREQUAL "release")
    set(kelvo_libc "the release's C library (libc6-dev:${kelvo_debian_architecture})")
  endif()
  set(kelvo_gcc "the cross compiler's libstdc++ and libgcc")
  if(KELVO_TARGET_GCC_RUNTIME STREQUAL "release")
    string(CONCAT kelvo_gcc "the release's libstdc++ and libgcc (libstdc++-${kelvo_gcc_version}-dev:"
           "${kelvo_debian_architecture})")
  endif()
  set(kelvo_why "")
  if(NOT kelvo_has_release_libc)
    set(kelvo_why ": libc6-dev:${kelvo_debian_architecture} is not installed")
  elseif(KELVO_TARGET_LIBC STREQUAL "cross")
    string(CONCAT kelvo_why ": libc6-dev:${kelvo_debian_architecture} is installed, and a fresh "
           "configure links it")
  elseif(NOT kelvo_has_release_gcc)
    string(CONCAT kelvo_why ": libstdc++-${kelvo_gcc_version}-dev:${kelvo_debian_architecture} "
           "is not installed")
  endif()
  message(STATUS "kelvo: linking ${kelvo_libc} and ${kelvo_gcc}${kelvo_why}")
endif()

# Programs built for it run here under qemu-user; a dynamic one finds its
# loader and libraries where the C library it was linked with keeps them:
# under /usr/<triple> for the cross one, / for the release's.
set(kelvo_loader_root /usr/${kelvo_triple})
if(KELVO_TARGET_LIBC STREQUAL "release")
  set(kelvo_loader_root /)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KELVO_QEMU_CPU} -L ${kelvo_loader_root})
