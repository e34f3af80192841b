// Properties of the built binary that its output cannot show: how it is
// linked, which system calls it makes, and what memcheck finds in it. Each
// check needs a tool, and is skipped, saying which, where the tool or the
// kind of build it applies to is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary_tools.hpp"
#include "case_name.hpp"
#include "places.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

TEST(StaticLink, LeavesNoProgramInterpreterAndNoSharedLibraries) {
  if (const auto why = link_unknown()) {
    GTEST_SKIP() << *why;
  }
  if (!under_test::kLinkedStatically) {
    GTEST_SKIP() << "kelvo is linked dynamically in this build (KELVO_STATIC is off, "
                    "or this toolchain cannot link statically)";
  }
  const auto report = readelf_of_kelvo({"--program-headers", "--dynamic"});
  if (!report) {
    GTEST_SKIP() << kNoReadelf;
  }
  ASSERT_EQ(report->ending, exited(0)) << report->err;
  EXPECT_EQ(report->out.find("INTERP"), std::string::npos) << report->out;
  EXPECT_EQ(report->out.find("(NEEDED)"), std::string::npos) << report->out;
}

// An unwinder that was given no tables finds them through the program
// headers; without their index there, every exception would end kelvo,
// even one the stream library catches to set a stream's state.
TEST(Unwinding, FindsTheTablesOfAProgramThatRegistersNone) {
  if (const auto why = link_unknown()) {
    GTEST_SKIP() << *why;
  }
  if (under_test::kRegistersUnwindTables) {
    GTEST_SKIP() << "this kelvo registers its unwind tables as it starts (crtbeginT.o) "
                    "and needs no index of them";
  }
  const auto report = readelf_of_kelvo({"--program-headers"});
  if (!report) {
    GTEST_SKIP() << kNoReadelf;
  }
  ASSERT_EQ(report->ending, exited(0)) << report->err;
  EXPECT_NE(report->out.find("GNU_EH_FRAME"), std::string::npos) << report->out;
}

// Windows' own DLLs, which every Windows has: the C runtime, the kernel, and
// the one the stack protector takes its canary from.
const auto kWindowsOwnDlls =
    std::to_array<std::string_view>({"advapi32.dll", "kernel32.dll", "msvcrt.dll"});

// The DLLs a PE file imports, in lower case, as objdump lists them.
std::vector<std::string> imported_dlls(const std::string& objdump_output) {
  constexpr std::string_view kDllName = "DLL Name: ";
  std::vector<std::string> dlls;
  for (std::size_t at = objdump_output.find(kDllName); at != std::string::npos;
       at = objdump_output.find(kDllName, at + 1)) {
    const std::size_t start = at + kDllName.size();
    std::string dll = objdump_output.substr(start, objdump_output.find('\n', start) - start);
    std::ranges::transform(dll, dll.begin(), [](unsigned char character) {
      return static_cast<char>(std::tolower(character));
    });
    dlls.push_back(std::move(dll));
  }
  return dlls;
}

// The Windows kelvo runs from its folder alone: it needs no DLL that
// Windows lacks (libstdc++, libgcc, winpthread or libssp).
TEST(StaticLink, LeavesNoDllButWindowsOwn) {
  if (!under_test::kWindows) {
    GTEST_SKIP() << "the kelvo under test is not a Windows program";
  }
  const auto report = run_on_kelvo(kPeObjdump, {"--private-headers"});
  if (!report) {
    GTEST_SKIP() << missing(kPeObjdump);
  }
  ASSERT_EQ(report->ending, exited(0)) << report->err;
  const std::vector<std::string> dlls = imported_dlls(report->out);
  EXPECT_FALSE(dlls.empty()) << report->out;
  for (const std::string& dll : dlls) {
    EXPECT_NE(std::ranges::find(kWindowsOwnDlls, dll), kWindowsOwnDlls.end()) << dll;
  }
}

// Whether the kelvo under test has a program interpreter, asked of the file
// itself, so a kelvo built elsewhere can be checked too; nothing if readelf
// is missing or cannot read it.
std::optional<bool> loads_shared_libraries() {
  const auto report = readelf_of_kelvo({"--program-headers"});
  if (!report || report->ending != exited(0)) {
    return std::nullopt;
  }
  return report->out.find("INTERP") != std::string::npos;
}

// strace pads the result into a column; one space is enough to compare.
std::string squeezed(const std::string& line) {
  std::string result;
  for (const char character : line) {
    if (character != ' ' || result.empty() || result.back() != ' ') {
      result += character;
    }
  }
  return result;
}

bool starts_with_any(const std::string& line, const std::vector<std::string_view>& prefixes) {
  return std::ranges::any_of(prefixes,
                             [&](std::string_view prefix) { return line.starts_with(prefix); });
}

// The system calls a run made on one descriptor, in order, spaces squeezed:
// those whose first argument is that number, but for the exit status.
std::vector<std::string> calls_on(int fd, const std::vector<std::string>& trace) {
  const std::string prefix = "(" + std::to_string(fd);
  std::vector<std::string> calls;
  for (const std::string& line : trace) {
    if (line.starts_with("exit")) {
      continue;
    }
    const std::size_t open_paren = line.find('(');
    const std::string_view after_name =
        std::string_view(line).substr(open_paren == std::string::npos ? line.size() : open_paren);
    if (after_name.starts_with(prefix + ",") || after_name.starts_with(prefix + ")")) {
      calls.push_back(squeezed(line));
    }
  }
  return calls;
}

// Before its first write, the C library asks what standard output is, to
// choose its buffering; those questions change nothing there.
std::vector<std::string> without_buffering_inquiries(std::vector<std::string> calls) {
  const auto first_other = std::ranges::find_if_not(calls, [](const std::string& call) {
    return starts_with_any(call, {"newfstatat(1, \"\",", "fstat(1,", "ioctl(1, TCGETS,"});
  });
  calls.erase(calls.begin(), first_other);
  return calls;
}

struct Traced {
  std::string name;
  Place place;
  int status;
  std::vector<std::string> on_standard_output;  // calls on fd 1, past the inquiries
  std::vector<std::string> on_standard_error;   // calls on fd 2
};

class SystemCalls : public testing::TestWithParam<Traced> {};

// One write is what keeps lines whole when many runs share an output, and
// one write of the diagnostic keeps it whole beside others' on a terminal.
// Standard error is never closed.
// Why strace cannot show kelvo's own system calls here, where it cannot.
std::optional<std::string> untraceable() {
  if (kelvo_has_launcher()) {
    return "kelvo runs under a launcher here, whose system calls strace would see";
  }
  if (under_test::kSanitized) {
    return "LeakSanitizer cannot run under ptrace, which strace uses";
  }
  return std::nullopt;
}

// The calls that read standard input, and, for a static kelvo, those that
// open a file. (A dynamic kelvo's loader opens its libraries.)
std::vector<std::string> reads_of_input_and_opens(const std::vector<std::string>& trace,
                                                  bool dynamic) {
  std::vector<std::string> found;
  std::ranges::copy_if(trace, std::back_inserter(found), [&](const std::string& line) {
    return line.starts_with("read(0,") || (!dynamic && starts_with_any(line, {"open", "creat"}));
  });
  return found;
}

TEST_P(SystemCalls, AreOneWriteOfEachLineAndNoReadOfInput) {
  if (const auto why = untraceable()) {
    GTEST_SKIP() << *why;
  }
  const auto strace = find_on_path("strace");
  if (!strace) {
    GTEST_SKIP() << "strace is not on PATH: install Debian's strace";
  }
  const auto dynamic = loads_shared_libraries();
  if (!dynamic) {
    GTEST_SKIP() << kNoReadelf;
  }
  const TemporaryDirectory directory;
  const std::string trace_file = directory.path() + "/trace";
  Places places;
  Invocation invocation;
  invocation.program = *strace;
  invocation.args = {"-o", trace_file, "-qq", "--signal=none", "--string-limit=256", kelvo_path()};
  invocation.out = GetParam().place(places);
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.ending, exited(GetParam().status)) << outcome.err;

  const std::vector<std::string> trace = lines_of(read_file(trace_file));
  EXPECT_EQ(reads_of_input_and_opens(trace, *dynamic), std::vector<std::string>{});
  EXPECT_EQ(without_buffering_inquiries(calls_on(1, trace)), GetParam().on_standard_output);
  EXPECT_EQ(calls_on(2, trace), GetParam().on_standard_error);
}

// The line in one write, then the close that asks whether it reached
// storage, and nothing on the descriptor after that.
const std::vector<std::string> kWrittenAndClosed{R"(write(1, "Kelvo komputerze!\n", 18) = 18)",
                                                 "close(1) = 0"};

const auto kTraced = std::to_array<Traced>({
    {"pipe", [](Places& places) { return places.pipe(); }, 0, kWrittenAndClosed, {}},
    {"null_device", [](Places& places) { return places.null_device(); }, 0, kWrittenAndClosed, {}},
    {"terminal", [](Places& places) { return places.terminal(); }, 0, kWrittenAndClosed, {}},
    {"regular_file", [](Places& places) { return places.file(); }, 0, kWrittenAndClosed, {}},
    // A failed write is not tried again, and the diagnostic is one write.
    {"full_device",
     [](Places& places) { return places.full_device(); },
     1,
     {R"(write(1, "Kelvo komputerze!\n", 18) = -1 ENOSPC (No space left on device))"},
     {R"(write(2, "kelvo: write error: No space left on device\n", 44) = 44)"}},
});
INSTANTIATE_TEST_SUITE_P(Outputs, SystemCalls, testing::ValuesIn(kTraced), CaseName());

struct MemcheckCase {
  std::string name;
  Place place;
  int status;
};

class Memcheck : public testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, FindsNoErrorAndNoLeak) {
  if (kelvo_has_launcher()) {
    GTEST_SKIP() << "kelvo runs under a launcher here, which memcheck would check in its place";
  }
  if (under_test::kSanitized) {
    GTEST_SKIP() << "memcheck cannot run a binary built with sanitizers";
  }
  const auto valgrind = find_on_path("valgrind");
  if (!valgrind) {
    GTEST_SKIP() << "valgrind is not on PATH: install Debian's valgrind";
  }
  const auto dynamic = loads_shared_libraries();
  if (!dynamic) {
    GTEST_SKIP() << kNoReadelf;
  }
  if (!*dynamic) {
    GTEST_SKIP() << "memcheck cannot follow a static glibc binary: run the dynamic preset";
  }
  Places places;
  constexpr int kMemcheckFound = 99;
  Invocation invocation;
  invocation.program = *valgrind;
  invocation.args = {"--quiet",
                     "--error-exitcode=" + std::to_string(kMemcheckFound),
                     "--leak-check=full",
                     "--show-leak-kinds=all",
                     "--errors-for-leak-kinds=all",
                     kelvo_path()};
  invocation.out = GetParam().place(places);
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.ending, exited(GetParam().status)) << outcome.err;
}

const auto kMemcheckCases = std::to_array<MemcheckCase>({
    {"greeting_written", [](Places& places) { return places.pipe(); }, 0},
    {"write_failed", [](Places& places) { return places.full_device(); }, 1},
});
INSTANTIATE_TEST_SUITE_P(Runs, Memcheck, testing::ValuesIn(kMemcheckCases), CaseName());

}  // namespace
}  // namespace kelvo_test
