// Properties of the built binary that its output cannot show: how it is
// linked, which system calls it makes, and what memcheck finds in it. Each
// check needs a tool, and is skipped, saying which, where the tool or the
// kind of build it applies to is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "process.hpp"

namespace kelvo_test {
namespace {

// Found by argument-dependent lookup, so GoogleTest names cases in listings.
using kelvo_test::PrintTo;

constexpr bool kLinkedStatically = KELVO_LINKED_STATICALLY != 0;
constexpr bool kSanitized = KELVO_SANITIZED != 0;

TEST(StaticLink, LeavesNoProgramInterpreterAndNoSharedLibraries) {
  if (!kLinkedStatically) {
    GTEST_SKIP() << "kelvo is linked dynamically in this build (KELVO_STATIC is off, "
                    "or this toolchain cannot link statically)";
  }
  const auto readelf = find_on_path("readelf");
  if (!readelf) {
    GTEST_SKIP() << "readelf is not on PATH: install Debian's binutils";
  }
  Invocation invocation;
  invocation.program = *readelf;
  invocation.args = {"--program-headers", "--dynamic", "--wide", kelvo_path()};
  const Outcome outcome = run(invocation);
  ASSERT_EQ(outcome.ending, exited(0)) << outcome.err;
  EXPECT_EQ(outcome.out.find("INTERP"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("(NEEDED)"), std::string::npos) << outcome.out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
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

struct Output {
  std::string name;
  Stream (*stream)(const Terminal& terminal);
};

class SystemCalls : public testing::TestWithParam<Output> {};

// One write is what keeps lines whole when many runs share an output.
TEST_P(SystemCalls, AreOneWriteOfTheLineNoReadOfInputAndNoOpen) {
  if (!kLinkedStatically) {
    GTEST_SKIP() << "only a static kelvo opens no file: a dynamic one opens its libraries";
  }
  const auto strace = find_on_path("strace");
  if (!strace) {
    GTEST_SKIP() << "strace is not on PATH: install Debian's strace";
  }
  const TemporaryDirectory directory;
  const std::string trace = directory.path() + "/trace";
  const Terminal terminal = make_terminal();
  Invocation invocation;
  invocation.program = *strace;
  invocation.args = {
      "-o",        trace, "-qq", "--signal=none", "--trace=read,write,?open,openat,?openat2,?creat",
      kelvo_path()};
  invocation.out = GetParam().stream(terminal);
  const Outcome outcome = run(invocation);
  ASSERT_EQ(outcome.ending, exited(0)) << outcome.err;

  std::vector<std::string> writes;
  for (const std::string& line : lines_of(read_file(trace))) {
    EXPECT_FALSE(starts_with_any(line, {"open", "creat", "read(0,"})) << line;
    if (line.starts_with("write(")) {
      writes.push_back(squeezed(line));
    }
  }
  EXPECT_EQ(writes, std::vector<std::string>{R"(write(1, "Kelvo komputerze!\n", 18) = 18)"});
}

const auto kOutputs = std::to_array<Output>({
    {"pipe", [](const Terminal&) -> Stream { return Captured{}; }},
    {"null_device",
     [](const Terminal&) -> Stream {
       return Path{"/dev/null", O_WRONLY};
     }},
    {"terminal",
     [](const Terminal& terminal) -> Stream { return Borrowed{terminal.device.get()}; }},
});
INSTANTIATE_TEST_SUITE_P(Outputs, SystemCalls, testing::ValuesIn(kOutputs), CaseName());

struct MemcheckCase {
  std::string name;
  Stream out;
  int status;
};

class Memcheck : public testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, FindsNoErrorAndNoLeak) {
  if (kLinkedStatically) {
    GTEST_SKIP() << "memcheck cannot follow a static glibc binary: run the dynamic preset";
  }
  if (kSanitized) {
    GTEST_SKIP() << "memcheck cannot run a binary built with sanitizers";
  }
  const auto valgrind = find_on_path("valgrind");
  if (!valgrind) {
    GTEST_SKIP() << "valgrind is not on PATH: install Debian's valgrind";
  }
  constexpr int kMemcheckFound = 99;
  Invocation invocation;
  invocation.program = *valgrind;
  invocation.args = {"--quiet",
                     "--error-exitcode=" + std::to_string(kMemcheckFound),
                     "--leak-check=full",
                     "--show-leak-kinds=all",
                     "--errors-for-leak-kinds=all",
                     kelvo_path()};
  invocation.out = GetParam().out;
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.ending, exited(GetParam().status)) << outcome.err;
}

const auto kMemcheckCases = std::to_array<MemcheckCase>({
    {"greeting_written", Captured{}, 0},
    {"write_failed", Path{"/dev/full", O_WRONLY}, 1},
});
INSTANTIATE_TEST_SUITE_P(Runs, Memcheck, testing::ValuesIn(kMemcheckCases), CaseName());

}  // namespace
}  // namespace kelvo_test
