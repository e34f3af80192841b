// kelvo's protections against exploitation, looked for in the binary: first
// every one its build claims, then, whatever the build claims, every one the
// default configuration must give on the platform the binary is for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary_tools.hpp"
#include "case_name.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The line of `text` where `part` first is, or nothing.
std::optional<std::string_view> line_with(std::string_view text, std::string_view part) {
  const std::size_t at = text.find(part);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t newline_before = text.rfind('\n', at);
  const std::size_t start = newline_before == std::string_view::npos ? 0 : newline_before + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// What readelf prints of the file header, program headers, dynamic section
// and notes shows these.
bool has_non_executable_stack(const std::string& elf) {
  // The stack's segment has the flags RW, with no E.
  const auto stack = line_with(elf, "GNU_STACK");
  return stack && contains(*stack, " RW ") && !contains(*stack, "RWE");
}
bool has_relro(const std::string& elf) { return contains(elf, "GNU_RELRO"); }
bool binds_now(const std::string& elf) {
  const auto flags = line_with(elf, "(FLAGS)");
  const auto flags_1 = line_with(elf, "(FLAGS_1)");
  return (flags && contains(*flags, "BIND_NOW")) || (flags_1 && contains(*flags_1, " NOW"));
}
// An executable whose type is a shared object's (DYN) is a PIE: readelf
// says so outright only where the linker set DF_1_PIE.
bool is_position_independent(const std::string& elf) {
  const auto type = line_with(elf, "Type:");
  return type && contains(*type, " DYN (");
}
bool has_cet_note(const std::string& elf) { return contains(elf, "x86 feature: IBT, SHSTK"); }

std::optional<Outcome> elf_headers_of_kelvo() {
  return readelf_of_kelvo({"--file-header", "--program-headers", "--dynamic", "--notes"});
}

// A property that the build says the linked program has, and how to see it.
struct ElfProperty {
  std::string name;
  bool claimed;
  bool (*has)(const std::string& readelf_output);
};

class Hardening : public testing::TestWithParam<ElfProperty> {};

TEST_P(Hardening, GivesTheLinkedProgramEachPropertyTheBuildClaims) {
  if (const auto why = link_unknown()) {
    GTEST_SKIP() << *why;
  }
  if (!GetParam().claimed) {
    GTEST_SKIP() << "this build does not claim it: hardening is off, the builder's own flags "
                    "chose otherwise, or it does not apply to this kind of link";
  }
  const auto report = elf_headers_of_kelvo();
  if (!report) {
    GTEST_SKIP() << kNoReadelf;
  }
  ASSERT_EQ(report->ending, exited(0)) << report->err;
  EXPECT_TRUE(GetParam().has(report->out)) << report->out;
}

const auto kElfProperties = std::to_array<ElfProperty>({
    {"non_executable_stack", under_test::kClaimsNonExecutableStack, has_non_executable_stack},
    {"relro", under_test::kClaimsRelro, has_relro},
    {"bind_now", under_test::kClaimsBindNow, binds_now},
    {"position_independent", under_test::kClaimsPie, is_position_independent},
    {"control_flow_enforcement", under_test::kClaimsCet, has_cet_note},
});
INSTANTIATE_TEST_SUITE_P(Elf, Hardening, testing::ValuesIn(kElfProperties), CaseName());

// What a kelvo is built for and how it is linked, as its own headers say,
// so that any kelvo, an unpacked package too, is held to its platform's row.
enum class Format : std::uint8_t { elf, pe };
enum class Machine : std::uint8_t {
  x86_64,
  i686,
  arm64,
  armhf,
  armel,
  ppc64el,
  s390x,
  riscv64,
  mips64el
};
enum class Link : std::uint8_t { static_executable, static_pie, dynamic };

struct Platform {
  Format format;
  Machine machine;
  Link link;  // a PE file, which loads Windows' DLLs, is dynamic
  friend bool operator==(const Platform&, const Platform&) = default;
};

std::string_view name_of(Machine machine) {
  constexpr auto kNames = std::to_array<std::string_view>(
      {"x86-64", "i686", "arm64", "armhf", "armel", "ppc64el", "s390x", "riscv64", "mips64el"});
  return kNames.at(static_cast<std::size_t>(machine));
}

std::string describe(const Platform& platform) {
  std::string words(name_of(platform.machine));
  if (platform.format == Format::pe) {
    return words + " Windows";
  }
  switch (platform.link) {
    case Link::static_executable:
      return words + " Linux, static";
    case Link::static_pie:
      return words + " Linux, static PIE";
    case Link::dynamic:
      return words + " Linux, dynamic";
  }
  return words;
}

// The number of `size` bytes at `offset` of the file, little-endian unless
// told otherwise, or nothing if the file ends first.
std::optional<std::uint64_t> number_at(std::string_view file, std::uint64_t offset,
                                       std::size_t size, bool big_endian = false) {
  if (offset > file.size() || size > file.size() - offset) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < size; ++index) {
    constexpr int kBitsInByte = 8;
    const std::size_t byte = big_endian ? index : size - 1 - index;
    value = (value << kBitsInByte) | static_cast<unsigned char>(file[offset + byte]);
  }
  return value;
}

// The machines an ELF header's e_machine names, where the table knows them;
// ARM's hard-float ABI is a flag of its own (EF_ARM_ABI_FLOAT_HARD).
struct ElfMachine {
  std::uint64_t code;
  Machine machine;
};
constexpr auto kElfMachines = std::to_array<ElfMachine>({
    {62, Machine::x86_64},    // EM_X86_64
    {3, Machine::i686},       // EM_386
    {183, Machine::arm64},    // EM_AARCH64
    {40, Machine::armel},     // EM_ARM; armhf where the float ABI is hard
    {21, Machine::ppc64el},   // EM_PPC64
    {22, Machine::s390x},     // EM_S390
    {243, Machine::riscv64},  // EM_RISCV
    {8, Machine::mips64el},   // EM_MIPS
});
constexpr std::uint64_t kArmHardFloat = 0x400;

std::optional<Machine> elf_machine(std::uint64_t code, bool hard_float) {
  const auto* found = std::ranges::find(kElfMachines, code, &ElfMachine::code);
  if (found == kElfMachines.end()) {
    return std::nullopt;
  }
  return found->machine == Machine::armel && hard_float ? Machine::armhf : found->machine;
}

// An ELF file, 32- or 64-bit, of either byte order: its machine, and how it
// is loaded.
std::optional<Platform> elf_platform(std::string_view file) {
  constexpr std::uint64_t kSharedObjectType = 3;    // ET_DYN: a PIE
  constexpr std::uint64_t kInterpreterSegment = 3;  // PT_INTERP: the dynamic loader's name
  constexpr char kClass64 = 2;                      // EI_CLASS
  constexpr char kBigEndian = 2;                    // EI_DATA
  constexpr std::size_t kIdentifiedBytes = 6;       // the magic, EI_CLASS and EI_DATA
  if (!file.starts_with("\x7f"
                        "ELF") ||
      file.size() < kIdentifiedBytes) {
    return std::nullopt;
  }
  const bool wide = file[4] == kClass64;
  const bool big_endian = file[5] == kBigEndian;
  // Where the header holds e_type, e_machine, e_phoff, e_flags, e_phentsize
  // and e_phnum, in an ELF64 header and in an ELF32 one.
  constexpr std::uint64_t kTypeAt = 16;
  constexpr std::uint64_t kMachineAt = 18;
  const std::uint64_t program_headers_at = wide ? 32 : 28;
  const std::size_t address_size = wide ? 8 : 4;
  const std::uint64_t flags_at = wide ? 48 : 36;
  const std::uint64_t header_size_at = wide ? 54 : 42;
  const std::uint64_t header_count_at = wide ? 56 : 44;
  const auto type = number_at(file, kTypeAt, 2, big_endian);
  const auto code = number_at(file, kMachineAt, 2, big_endian);
  const auto headers = number_at(file, program_headers_at, address_size, big_endian);
  const auto flags = number_at(file, flags_at, 4, big_endian);
  const auto header_size = number_at(file, header_size_at, 2, big_endian);
  const auto header_count = number_at(file, header_count_at, 2, big_endian);
  if (!type || !code || !headers || !flags || !header_size || !header_count) {
    return std::nullopt;
  }
  const std::optional<Machine> machine = elf_machine(*code, (*flags & kArmHardFloat) != 0);
  if (!machine) {
    return std::nullopt;
  }
  bool interpreted = false;
  for (std::uint64_t index = 0; index < *header_count; ++index) {
    const auto segment = number_at(file, *headers + (index * *header_size), 4, big_endian);
    if (!segment) {
      return std::nullopt;
    }
    interpreted = interpreted || *segment == kInterpreterSegment;
  }
  // A build that asked for a static PIE is held to that row, so that a plain
  // static program in its place shows.
  Link link = Link::static_executable;
  if (interpreted) {
    link = Link::dynamic;
  } else if (*type == kSharedObjectType || under_test::kLinkedStaticPie) {
    link = Link::static_pie;
  }
  return Platform{Format::elf, *machine, link};
}

std::optional<Platform> pe_platform(std::string_view file) {
  constexpr std::uint64_t kAmd64 = 0x8664;  // the COFF header's Machine
  constexpr std::uint64_t kI386 = 0x14c;
  constexpr std::uint64_t kOffsetOfPeHeader = 0x3c;
  constexpr std::uint64_t kPeSignature = 0x4550;  // "PE\0\0"
  const auto header = number_at(file, kOffsetOfPeHeader, 4);
  if (!file.starts_with("MZ") || !header || number_at(file, *header, 4) != kPeSignature) {
    return std::nullopt;
  }
  const auto machine = number_at(file, *header + 4, 2);
  if (machine != kAmd64 && machine != kI386) {
    return std::nullopt;
  }
  return Platform{Format::pe, machine == kAmd64 ? Machine::x86_64 : Machine::i686, Link::dynamic};
}

// What looking at the binary for a protection found.
struct Look {
  bool present = false;
  std::string seen;                   // what it looked at, for a failure
  std::optional<std::string> cannot;  // why it could not look at all
};

Look looked(bool present, std::string seen) { return {present, std::move(seen), std::nullopt}; }
Look cannot_look(std::string why) { return {false, "", std::move(why)}; }

Look in_elf_headers(bool (*has)(const std::string&)) {
  const auto report = elf_headers_of_kelvo();
  if (!report) {
    return cannot_look(std::string(kNoReadelf));
  }
  return looked(report->ending == exited(0) && has(report->out), report->out + report->err);
}

// kelvo's own functions: main, and the one that reports a write error,
// which has a function of its own where the compiler did not inline it
// (-O0) and is in main where it did.
constexpr auto kOwnFunctions =
    std::to_array<std::string_view>({"main", "_ZN12_GLOBAL__N_118report_write_errorEi"});

struct Disassembly {
  std::vector<std::string> main;  // its instructions, each with single spaces
  std::vector<std::string> all;   // those of all of kelvo's own functions
  std::string text;               // as objdump printed them
};

// Each instruction of the function objdump printed, spaces squeezed.
std::vector<std::string> instructions_of(const std::string& objdump_output,
                                         std::string_view function) {
  std::vector<std::string> instructions;
  bool inside = false;
  for (const std::string& line : lines_of(objdump_output)) {
    if (line.ends_with("<" + std::string(function) + ">:")) {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside && line.find(":\t") != std::string::npos) {
      std::string instruction;
      for (const char character : line.substr(line.find(":\t") + 2)) {
        const char blank_as_space = character == '\t' ? ' ' : character;
        if (blank_as_space != ' ' || (!instruction.empty() && instruction.back() != ' ')) {
          instruction += blank_as_space;
        }
      }
      if (instruction.ends_with(' ')) {
        instruction.pop_back();
      }
      instructions.push_back(instruction);
    }
  }
  return instructions;
}

const BinaryTool& objdump_for(const Platform& platform) {
  if (platform.format == Format::pe) {
    return kPeObjdump;
  }
  static constexpr auto kElfObjdumps = std::to_array<BinaryTool>({
      kX86ElfObjdump,
      kX86ElfObjdump,
      kArm64ElfObjdump,
      {"arm-linux-gnueabihf-objdump", "binutils-arm-linux-gnueabihf"},
      {"arm-linux-gnueabi-objdump", "binutils-arm-linux-gnueabi"},
      {"powerpc64le-linux-gnu-objdump", "binutils-powerpc64le-linux-gnu"},
      {"s390x-linux-gnu-objdump", "binutils-s390x-linux-gnu"},
      {"riscv64-linux-gnu-objdump", "binutils-riscv64-linux-gnu"},
      {"mips64el-linux-gnuabi64-objdump", "binutils-mips64el-linux-gnuabi64"},
  });
  return kElfObjdumps.at(static_cast<std::size_t>(platform.machine));
}

// kelvo's own functions, disassembled by the objdump for its platform.
Look with_own_functions(const Platform& platform, bool (*has)(const Disassembly&)) {
  const BinaryTool& objdump = objdump_for(platform);
  Disassembly disassembly;
  // A 32-bit Windows program's C symbols begin with an underscore.
  const std::string prefix =
      platform.format == Format::pe && platform.machine == Machine::i686 ? "_" : "";
  for (const std::string_view function : kOwnFunctions) {
    const std::string symbol = prefix + std::string(function);
    const auto report = run_on_kelvo(objdump, {"--disassemble=" + symbol, "--no-show-raw-insn"});
    if (!report) {
      return cannot_look(missing(objdump));
    }
    const std::vector<std::string> instructions = instructions_of(report->out, symbol);
    if (function == "main") {
      disassembly.main = instructions;
    }
    disassembly.all.insert(disassembly.all.end(), instructions.begin(), instructions.end());
    disassembly.text += report->out + report->err;
  }
  // A package's kelvo is stripped; the one a build tree holds keeps its
  // symbols, and without them these checks would pass by looking at nothing.
  if (disassembly.main.empty()) {
    if (!under_test::kBuildKnown) {
      return cannot_look(
          "the kelvo under test has no symbol table (stripped, as a package's is), "
          "so its own functions cannot be found");
    }
    return looked(false, "no function main in kelvo's symbol table:\n" + disassembly.text);
  }
  return looked(has(disassembly), disassembly.text);
}

// Code that sets or checks a stack canary: glibc keeps it at %fs:0x28 on
// x86-64; elsewhere it is __stack_chk_guard; where it has changed, the
// function calls __stack_chk_fail.
bool checks_a_canary(const Disassembly& disassembly) {
  return std::ranges::any_of(disassembly.all, [](const std::string& instruction) {
    return contains(instruction, "%fs:0x28") || contains(instruction, "__stack_chk_guard") ||
           contains(instruction, "__stack_chk_fail");
  });
}

// An indirect branch may land only at an endbr64 (IBT), or endbr32 in
// 32-bit code; main is reached through one, from the C library's start-up.
bool main_starts_with_endbr(const Disassembly& disassembly) {
  return disassembly.main.front() == "endbr64" || disassembly.main.front() == "endbr32";
}

// The landing pad of a branch-protected function (BTI), or the signing of
// its return address (PAC), which is one too; objdump names them, or, if it
// is older, shows them as the hints they are encoded as.
bool main_starts_with_branch_protection(const Disassembly& disassembly) {
  constexpr auto kEntries = std::to_array<std::string_view>(
      {"bti c", "bti jc", "paciasp", "pacibsp", "hint #0x22", "hint #0x26", "hint #0x19",
       "hint #0x1b", "hint #34", "hint #38", "hint #25", "hint #27"});
  return std::ranges::find(kEntries, disassembly.main.front()) != kEntries.end();
}

// GCC records its options in the debug information's DW_AT_producer of each
// compilation unit (macros defined with -D it does not record); this reads
// that of src/main.cpp.
Look in_recorded_options(std::string_view option, std::string_view opposite) {
  const auto report = readelf_of_kelvo({"--debug-dump=info", "--dwarf-depth=1"});
  if (!report) {
    return cannot_look(std::string(kNoReadelf));
  }
  if (report->ending != exited(0)) {
    return looked(false, report->err);
  }
  std::optional<std::string> producer;
  for (const std::string& line : lines_of(report->out)) {
    if (line.starts_with("  Compilation Unit @")) {
      producer.reset();
    } else if (contains(line, "DW_AT_producer")) {
      // After "(indirect string, offset: 0x…): ", where readelf says that.
      const std::size_t value = line.find(": ", line.find("DW_AT_producer"));
      const std::string rest = line.substr(value + 2);
      producer = rest.starts_with("(") ? rest.substr(rest.find("): ") + 3) : rest;
    } else if (contains(line, "DW_AT_name") && line.ends_with("src/main.cpp") && producer) {
      if (!contains(*producer, " -")) {
        return cannot_look("its compiler, " + *producer +
                           ", records none of its options in the debug information");
      }
      const std::size_t given = producer->rfind(option);
      const std::size_t taken_back = producer->rfind(opposite);
      return looked(
          given != std::string::npos && (taken_back == std::string::npos || taken_back < given),
          "DW_AT_producer of src/main.cpp: " + *producer);
    }
  }
  return cannot_look(
      "the kelvo under test has no debug information for src/main.cpp "
      "(a Release build), where the compiler would record its options");
}

// The PE header's DllCharacteristics, as objdump lists them.
Look in_dll_characteristics(std::string_view characteristic) {
  const auto report = run_on_kelvo(kPeObjdump, {"--private-headers"});
  if (!report) {
    return cannot_look(missing(kPeObjdump));
  }
  bool present = false;
  bool inside = false;
  for (const std::string& line : lines_of(report->out)) {
    if (line.starts_with("DllCharacteristics")) {
      inside = true;
    } else if (inside && line.starts_with("\t")) {
      present = present || line.substr(line.find_first_not_of('\t')) == characteristic;
    } else {
      inside = false;
    }
  }
  return looked(present, report->out);
}

enum class Protection : std::uint8_t {
  non_executable_stack,
  relro,
  bind_now,
  position_independent,
  stack_protector,
  cf_protection,
  branch_protection,
  stack_clash_protection,
  dynamic_base,
  high_entropy_va,
  nx_compat,
};

// What the default configuration gives kelvo on each platform CI builds,
// whatever the build claims; in Debug and sanitized builds too, since none
// of these depend on the optimizer, and the sanitizers take none away.
//  - BIND_NOW needs a dynamic section, which a static program has only if it
//    is a static PIE.
//  - The stack protector guards a function with an array on its stack, such
//    as a std::string's: the diagnostic's, in main or, at -O0, in the
//    function that reports the error. -fstack-protector-strong and
//    -fstack-protector both guard that buffer, so the code cannot tell
//    which was given.
//  - Stack-clash protection probes only stack frames larger than its guard,
//    and kelvo has none: it shows in the options GCC records, in builds with
//    debug information. Windows probes such frames always (___chkstk_ms).
//  - kelvo.exe's code has endbr64 too, though Windows checks no landing
//    pads: MinGW's GCC takes -fcf-protection as any x86-64 GCC does.
//  - _FORTIFY_SOURCE leaves no mark: kelvo calls none of the functions it
//    checks. (It is given only where optimizing, as it needs the optimizer:
//    not in Debug or the sanitize preset.) Nor does _GLIBCXX_ASSERTIONS:
//    kelvo calls nothing it checks, and GCC does not record macros.
//  - On Windows the PE header asks for ASLR over the whole 64-bit address
//    space (DYNAMIC_BASE, HIGH_ENTROPY_VA) and for DEP (NX_COMPAT).
struct Defaults {
  Platform platform;
  std::vector<Protection> protections;
};

const auto kDefaults = [] {
  using enum Protection;
  const std::vector<Protection> x86_64_code{stack_protector, cf_protection, stack_clash_protection};
  const std::vector<Protection> arm64_code{stack_protector, branch_protection,
                                           stack_clash_protection};
  const std::vector<Protection> elf{non_executable_stack, relro};
  const std::vector<Protection> elf_with_dynamic_section{non_executable_stack, relro, bind_now,
                                                         position_independent};
  const auto both = [](std::vector<Protection> link, const std::vector<Protection>& code) {
    link.insert(link.end(), code.begin(), code.end());
    return link;
  };
  // The other Linux architectures get the protections of the code that
  // every GCC target has; control-flow landing pads are x86's and arm64's.
  const std::vector<Protection> other_code{stack_protector, stack_clash_protection};
  std::vector<Defaults> rows{
      {{Format::pe, Machine::x86_64, Link::dynamic},
       {dynamic_base, high_entropy_va, nx_compat, stack_protector, cf_protection}},
      // A 32-bit program has no 64-bit address space to randomise over.
      {{Format::pe, Machine::i686, Link::dynamic},
       {dynamic_base, nx_compat, stack_protector, cf_protection}},
  };
  for (const Machine machine :
       {Machine::x86_64, Machine::i686, Machine::arm64, Machine::armhf, Machine::armel,
        Machine::ppc64el, Machine::s390x, Machine::riscv64, Machine::mips64el}) {
    const std::vector<Protection>* code = &other_code;
    if (machine == Machine::x86_64 || machine == Machine::i686) {
      code = &x86_64_code;
    } else if (machine == Machine::arm64) {
      code = &arm64_code;
    }
    rows.push_back({{Format::elf, machine, Link::static_executable}, both(elf, *code)});
    rows.push_back(
        {{Format::elf, machine, Link::static_pie}, both(elf_with_dynamic_section, *code)});
    rows.push_back({{Format::elf, machine, Link::dynamic}, both(elf_with_dynamic_section, *code)});
  }
  return rows;
}();

struct ProtectionCase {
  std::string name;  // as hardening.cmake names it where the builder chose it
  Protection protection;
  std::string_view what;  // what the binary has where it has the protection
  Look (*look)(const Platform& platform);
};

class DefaultHardening : public testing::TestWithParam<ProtectionCase> {};

// The flag the builder chose this protection with, on or off, if it did.
std::optional<std::string> builders_choice(std::string_view protection) {
  std::string_view choices = under_test::kHardeningLeftToBuilder;
  while (!choices.empty()) {
    const std::string_view choice = choices.substr(0, choices.find(';'));
    choices.remove_prefix(std::min(choices.size(), choice.size() + 1));
    const std::string_view chosen = choice.substr(0, choice.find('='));
    if (chosen == protection || chosen == "all") {
      return std::string(choice.substr(std::min(choice.size(), chosen.size() + 1)));
    }
  }
  return std::nullopt;
}

TEST_P(DefaultHardening, GivesEachProtectionThePlatformExpects) {
  const std::string file = read_file(kelvo_path());
  std::optional<Platform> read = elf_platform(file);
  if (!read) {
    read = pe_platform(file);
  }
  if (!read) {
    FAIL() << kelvo_path() << " is for a platform the table does not know: give it a row";
  }
  const Platform platform = *read;
  const auto defaults = std::ranges::find(kDefaults, platform, &Defaults::platform);
  ASSERT_NE(defaults, kDefaults.end())
      << "the table has no row for " << describe(platform) << ": give it one";
  if (std::ranges::find(defaults->protections, GetParam().protection) ==
      defaults->protections.end()) {
    GTEST_SKIP() << GetParam().name << " is not in the table's row for " << describe(platform);
  }
  const Look look = GetParam().look(platform);
  if (look.cannot) {
    GTEST_SKIP() << *look.cannot;
  }
  if (look.present) {
    return;
  }
  if (const auto flag = builders_choice(GetParam().name)) {
    GTEST_SKIP() << "the builder chose otherwise, with " << *flag;
  }
  const std::string_view off_by_default =
      under_test::kBuildKnown && !under_test::kHardening
          ? "\nKELVO_HARDENING is off, and not by the builder: this tree took it as its default"
          : "";
  FAIL() << "the default configuration gives " << describe(platform) << " " << GetParam().what
         << ", which this kelvo lacks" << off_by_default << "\n"
         << look.seen;
}

const auto kProtections = std::to_array<ProtectionCase>({
    {"non_executable_stack", Protection::non_executable_stack,
     "a stack that is not executable (GNU_STACK RW)",
     [](const Platform&) { return in_elf_headers(has_non_executable_stack); }},
    {"relro", Protection::relro, "relocations made read-only once done (GNU_RELRO)",
     [](const Platform&) { return in_elf_headers(has_relro); }},
    {"bind_now", Protection::bind_now, "every symbol bound at start (BIND_NOW)",
     [](const Platform&) { return in_elf_headers(binds_now); }},
    {"position_independent", Protection::position_independent,
     "a position-independent executable (type DYN)",
     [](const Platform&) { return in_elf_headers(is_position_independent); }},
    {"stack_protector", Protection::stack_protector,
     "the stack protector (a canary checked in kelvo's own functions)",
     [](const Platform& platform) {
       // MIPS code reaches the canary and __stack_chk_fail through the GOT
       // and TLS registers, which objdump shows by no name.
       if (platform.machine == Machine::mips64el) {
         return cannot_look("a MIPS program's canary code names no symbol objdump can show");
       }
       return with_own_functions(platform, checks_a_canary);
     }},
    {"cf_protection", Protection::cf_protection,
     "-fcf-protection (main begins with endbr64 or endbr32, where an indirect branch may land)",
     [](const Platform& platform) { return with_own_functions(platform, main_starts_with_endbr); }},
    {"branch_protection", Protection::branch_protection,
     "-mbranch-protection=standard (main begins with a BTI landing pad or PAC)",
     [](const Platform& platform) {
       return with_own_functions(platform, main_starts_with_branch_protection);
     }},
    {"stack_clash_protection", Protection::stack_clash_protection,
     "-fstack-clash-protection (as the compiler recorded its options)",
     [](const Platform&) {
       return in_recorded_options("-fstack-clash-protection", "-fno-stack-clash-protection");
     }},
    {"dynamic_base", Protection::dynamic_base, "ASLR (DllCharacteristics DYNAMIC_BASE)",
     [](const Platform&) { return in_dll_characteristics("DYNAMIC_BASE"); }},
    {"high_entropy_va", Protection::high_entropy_va,
     "ASLR over 64 bits of address (DllCharacteristics HIGH_ENTROPY_VA)",
     [](const Platform&) { return in_dll_characteristics("HIGH_ENTROPY_VA"); }},
    {"nx_compat", Protection::nx_compat, "DEP (DllCharacteristics NX_COMPAT)",
     [](const Platform&) { return in_dll_characteristics("NX_COMPAT"); }},
});
INSTANTIATE_TEST_SUITE_P(Table, DefaultHardening, testing::ValuesIn(kProtections), CaseName());

}  // namespace
}  // namespace kelvo_test
