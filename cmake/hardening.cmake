# kelvo_hardening: the compiler and linker protections of the OpenSSF
# Compiler Options Hardening Guide for C and C++, for kelvo's own code, where
# the toolchain has them. A protection the builder already chose in
# CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS, on or off, as distributions do
# with their own flags, is left to that choice.
#
# Provides KELVO_CLAIMS_<property>, what the linked program then has, which
# the tests read back: NOEXECSTACK, RELRO, BIND_NOW, PIE and CET; and
# KELVO_HARDENING_LEFT_TO_BUILDER, each protection left to the builder as
# property=flag, naming the builder's flag that chose it ("all" where the
# builder turned hardening off), which the tests accept as the reason a
# protection is missing. Uses what static-link.cmake provides: KELVO_ELF, the
# builder's flags, how kelvo is linked, and kelvo_check_link().
#
# Hardening is off by the builder's choice only where the builder set it
# so; a tree that took off as its default is a fault, which the tests
# report. So the default this tree took is kept.
if(NOT DEFINED KELVO_HARDENING)
  set(kelvo_hardening_defaulted ON)
endif()
option(KELVO_HARDENING "Build kelvo with the OpenSSF guide's hardening options" ON)
if(kelvo_hardening_defaulted)
  set(KELVO_HARDENING_DEFAULT ${KELVO_HARDENING}
      CACHE INTERNAL "What KELVO_HARDENING was when this tree took its default")
endif()
add_library(kelvo_hardening INTERFACE)
foreach(property NOEXECSTACK RELRO BIND_NOW PIE CET)
  set(KELVO_CLAIMS_${property} OFF)
endforeach()
set(KELVO_HARDENING_LEFT_TO_BUILDER "")
if(NOT KELVO_HARDENING AND (NOT DEFINED KELVO_HARDENING_DEFAULT OR KELVO_HARDENING_DEFAULT))
  set(KELVO_HARDENING_LEFT_TO_BUILDER "all=-DKELVO_HARDENING=OFF")
endif()

# A static program has no dynamic section, and so nothing to bind, unless
# it is a static PIE.
set(kelvo_has_dynamic_section OFF)
if(KELVO_ELF AND (NOT KELVO_LINKS_STATICALLY OR KELVO_LINKS_STATIC_PIE))
  set(kelvo_has_dynamic_section ON)
endif()
if(KELVO_LINKS_STATIC_PIE)
  set(KELVO_CLAIMS_PIE ON)
endif()

# Whether the builder's flags (compile or link) match `chosen`; if so,
# records the whole flag that matched as the builder's choice of `property`.
function(kelvo_builder_chose result property flags chosen)
  set(${result} OFF PARENT_SCOPE)
  if(" ${flags} " MATCHES " ([^ ]*${chosen}[^ ]*)")
    list(APPEND KELVO_HARDENING_LEFT_TO_BUILDER "${property}=${CMAKE_MATCH_1}")
    set(KELVO_HARDENING_LEFT_TO_BUILDER "${KELVO_HARDENING_LEFT_TO_BUILDER}" PARENT_SCOPE)
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()

# Adds a compile option for `property`, if the compiler takes it, unless the
# builder's flags match `chosen`.
function(kelvo_harden_compile property chosen option)
  kelvo_builder_chose(chose ${property} "${KELVO_BUILDER_COMPILE_FLAGS}" "${chosen}")
  set(KELVO_HARDENING_LEFT_TO_BUILDER "${KELVO_HARDENING_LEFT_TO_BUILDER}" PARENT_SCOPE)
  if(NOT chose)
    string(MAKE_C_IDENTIFIER "KELVO_COMPILER_HAS${option}" supported)
    check_cxx_compiler_flag("${option}" ${supported})
    if(${supported})
      target_compile_options(kelvo_hardening INTERFACE "${option}")
    endif()
  endif()
endfunction()

# Adds a linker option for `property` unless the builder's link flags match
# `chosen`, and claims the property it gives, where there is a claim.
macro(kelvo_harden_link property chosen option)
  kelvo_builder_chose(kelvo_chose ${property} "${KELVO_BUILDER_LINK_FLAGS}" "${chosen}")
  if(NOT kelvo_chose)
    target_link_options(kelvo_hardening INTERFACE "LINKER:${option}")
    foreach(claim ${ARGN})
      set(KELVO_CLAIMS_${claim} ON)
    endforeach()
  endif()
endmacro()

if(KELVO_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  # glibc's fortification, and only where optimizing, as it needs the
  # optimizer. (MinGW's comes from libssp; kelvo calls none of the functions
  # it would check.)
  if(NOT WIN32)
    kelvo_builder_chose(kelvo_chose fortify_source "${KELVO_BUILDER_COMPILE_FLAGS}"
                        "_FORTIFY_SOURCE")
    if(NOT kelvo_chose)
      target_compile_options(
        kelvo_hardening
        INTERFACE
          $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>)
    endif()
  endif()
  # On MinGW the checks come from libssp, which the option brings in at link
  # time, statically like the rest; its canary comes from ADVAPI32.dll, which
  # every Windows has.
  kelvo_harden_compile(stack_protector "-f(no-)?stack-protector" -fstack-protector-strong)
  if(WIN32 AND KELVO_COMPILER_HAS_fstack_protector_strong)
    target_link_options(kelvo_hardening INTERFACE -fstack-protector-strong)
  endif()
  kelvo_harden_compile(glibcxx_assertions "_GLIBCXX_ASSERTIONS" -D_GLIBCXX_ASSERTIONS)
  kelvo_harden_compile(stack_clash_protection "-f(no-)?stack-clash-protection"
                       -fstack-clash-protection)
  # Control-flow protection for kelvo's own code; the C library's start files
  # may lack it, and then the linked program does not carry the property.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    kelvo_harden_compile(cf_protection "-fcf-protection" -fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
    kelvo_harden_compile(branch_protection "-mbranch-protection" -mbranch-protection=standard)
  endif()

  if(KELVO_ELF)
    kelvo_harden_link(non_executable_stack "execstack" "-z,noexecstack" NOEXECSTACK)
    kelvo_harden_link(relro "relro" "-z,relro" RELRO)
    kelvo_harden_link(bind_now "-z,? *(now|lazy)" "-z,now" BIND_NOW)
    if(NOT kelvo_has_dynamic_section)
      set(KELVO_CLAIMS_BIND_NOW OFF)
    endif()
  endif()
  # ASLR, with all of the 64-bit address space, and no code run from data:
  # GNU ld gives a PE file these by default only since binutils 2.36.
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    kelvo_harden_link(dynamic_base "dynamicbase" "--dynamicbase")
    # A 32-bit program has no 64-bit address space to spread over.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      kelvo_harden_link(high_entropy_va "high-entropy-va" "--high-entropy-va")
    endif()
    kelvo_harden_link(nx_compat "nxcompat" "--nxcompat")
  endif()

  # The x86 CET note (IBT and SHSTK) is the linker's to set, and only where
  # every file linked has it; Debian 12's start files and libc.a do not, so
  # there -fcf-protection guards kelvo's own code and the program claims
  # nothing. A link that fails unless all inputs have it tells.
  if(KELVO_ELF AND KELVO_COMPILER_HAS_fcf_protection_full)
    get_target_property(kelvo_links kelvo_link_options INTERFACE_LINK_OPTIONS)
    kelvo_check_link(KELVO_CLAIMS_CET "${kelvo_uses_cout}"
                     COMPILE -fcf-protection=full ${kelvo_static_compile}
                     LINK ${kelvo_links} LINKER:-z,cet-report=error)
  endif()

  # Position-independent, so the system can place it anywhere (ASLR).
  if(NOT KELVO_LINKS_STATICALLY)
    kelvo_builder_chose(kelvo_chose_compile position_independent
                        "${KELVO_BUILDER_COMPILE_FLAGS}" "-f(no-)?(pie|PIE)")
    kelvo_builder_chose(kelvo_chose_link position_independent "${KELVO_BUILDER_LINK_FLAGS}"
                        "-(no-)?pie")
    if(NOT kelvo_chose_compile AND NOT kelvo_chose_link)
      include(CheckPIESupported)
      check_pie_supported(LANGUAGES CXX)
      if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set_target_properties(kelvo_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
        set(KELVO_CLAIMS_PIE ${KELVO_ELF})
      endif()
    endif()
  endif()
endif()
