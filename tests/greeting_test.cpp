// What kelvo writes, wherever its standard output goes and whatever it is
// given: always the one line, nothing on standard error, status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "process.hpp"

namespace kelvo_test {
namespace {

// Found by argument-dependent lookup, so GoogleTest names cases in listings.
using kelvo_test::PrintTo;

constexpr std::string_view kGreeting = "Kelvo komputerze!\n";

// Far longer than a run takes: only a run that waits for input reaches it.
constexpr std::chrono::seconds kHangBound{10};

void expect_greeted(const Outcome& outcome) {
  EXPECT_EQ(outcome.out, kGreeting);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

// Where standard output goes, and how to read back what arrived there.
struct Sink {
  std::string name;
  Outcome (*run_into)();
  std::string_view expected;
};

Outcome into_pipe() { return run(Invocation{}); }

Outcome into_file() {
  const TemporaryDirectory directory;
  const std::string file = directory.path() + "/out";
  Invocation invocation;
  invocation.out = Path{file, O_WRONLY | O_CREAT | O_TRUNC};
  Outcome outcome = run(invocation);
  outcome.out = read_file(file);
  return outcome;
}

Outcome into_terminal() {
  Terminal terminal = make_terminal();
  Invocation invocation;
  invocation.out = Borrowed{terminal.device.get()};
  Child child(invocation);
  terminal.device.reset();  // so reading ends once kelvo has closed it too
  Outcome outcome = child.finish();
  outcome.out = read_all(terminal.controller.get());
  return outcome;
}

Outcome into_null_device() {
  Invocation invocation;
  invocation.out = Path{"/dev/null", O_WRONLY};
  return run(invocation);  // nothing to read back: only the status and stderr tell
}

class StandardOutput : public testing::TestWithParam<Sink> {};

TEST_P(StandardOutput, ReceivesExactlyTheGreetingLine) {
  const Outcome outcome = GetParam().run_into();
  EXPECT_EQ(outcome.out, GetParam().expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

const auto kSinks = std::to_array<Sink>({
    {"pipe", into_pipe, kGreeting},
    {"regular_file", into_file, kGreeting},
    {"terminal", into_terminal, kGreeting},
    {"null_device", into_null_device, ""},
});
INSTANTIATE_TEST_SUITE_P(Sinks, StandardOutput, testing::ValuesIn(kSinks), CaseName());

struct Arguments {
  std::string name;
  std::vector<std::string> args;
};

class CommandLine : public testing::TestWithParam<Arguments> {};

TEST_P(CommandLine, IsIgnored) {
  Invocation invocation;
  invocation.args = GetParam().args;
  expect_greeted(run(invocation));
}

constexpr std::size_t kLongArgumentBytes = std::size_t{100} * 1000;
constexpr std::size_t kManyArguments = 5000;

const auto kArguments = std::to_array<Arguments>({
    {"none", {}},
    {"one_word", {"world"}},
    {"help_option", {"--help"}},
    {"version_option", {"--version"}},
    {"unknown_option", {"-x"}},
    {"dash", {"-"}},
    {"end_of_options", {"--", "file"}},
    {"empty", {""}},
    {"not_utf8", {"\xff\xfe", "\xc3\x28", "\x80"}},
    {"format_directives", {"%s%n%x", "{}"}},
    {"long", {std::string(kLongArgumentBytes, 'x')}},
    {"thousands", std::vector<std::string>(kManyArguments, "arg")},
});
INSTANTIATE_TEST_SUITE_P(Ignored, CommandLine, testing::ValuesIn(kArguments), CaseName());

struct Environment {
  std::string name;
  std::vector<std::string> variables;
};

class EnvironmentVariables : public testing::TestWithParam<Environment> {};

TEST_P(EnvironmentVariables, ChangeNothing) {
  Invocation invocation;
  invocation.environment = GetParam().variables;
  expect_greeted(run(invocation));
}

const auto kEnvironments = std::to_array<Environment>({
    {"empty", {}},
    {"polish_locale", {"LANG=pl_PL.UTF-8", "LC_ALL=pl_PL.UTF-8"}},
    {"turkish_locale", {"LC_ALL=tr_TR.UTF-8", "LC_CTYPE=tr_TR.UTF-8"}},
    {"unknown_locale", {"LC_ALL=xx_YY.NOPE", "LANGUAGE=xx"}},
    {"utf8_c_locale", {"LC_ALL=C.UTF-8"}},
    {"posix_and_terminal", {"POSIXLY_CORRECT=1", "TERM=dumb", "COLUMNS=5"}},
    {"malformed_entries", {"=", "NO_EQUALS_SIGN", "A==B"}},
});
INSTANTIATE_TEST_SUITE_P(Ignored, EnvironmentVariables, testing::ValuesIn(kEnvironments),
                         CaseName());

struct Input {
  std::string name;
  Stream (*stream)(const Terminal& idle_terminal);
};

class StandardInput : public testing::TestWithParam<Input> {};

TEST_P(StandardInput, IsNeitherReadNorWaitedFor) {
  const Terminal idle_terminal = make_terminal();  // held open: a read would wait for typing
  Invocation invocation;
  invocation.in = GetParam().stream(idle_terminal);
  expect_greeted(Child(invocation).finish(kHangBound));
}

const auto kInputs = std::to_array<Input>({
    {"closed", [](const Terminal&) -> Stream { return Closed{}; }},
    {"null_device",
     [](const Terminal&) -> Stream {
       return Path{"/dev/null", O_RDONLY};
     }},
    {"terminal_waiting_for_input",
     [](const Terminal& idle_terminal) -> Stream { return Borrowed{idle_terminal.device.get()}; }},
});
INSTANTIATE_TEST_SUITE_P(Ignored, StandardInput, testing::ValuesIn(kInputs), CaseName());

TEST(StandardInputPipe, IsLeftUnreadAndNotWaitedFor) {
  constexpr std::string_view kPending = "input nobody asked for\n";
  Pipe input = make_pipe();
  ASSERT_EQ(::write(input.write_end.get(), kPending.data(), kPending.size()),
            static_cast<ssize_t>(kPending.size()));
  Invocation invocation;
  invocation.in = Borrowed{input.read_end.get()};

  // The writer stays open, so a read past the pending bytes would block.
  expect_greeted(Child(invocation).finish(kHangBound));

  input.write_end.reset();
  EXPECT_EQ(read_all(input.read_end.get()), kPending);
}

// Each run hands its line to the system in one write, so lines from many
// copies sharing one pipe never interleave.
TEST(SharedPipe, CarriesEveryLineWholeFromManyCopiesStartedAtOnce) {
  constexpr std::size_t kCopies = 300;
  Pipe lines = make_pipe();
  Pipe errors = make_pipe();
  Pipe gate = make_pipe();
  Invocation invocation;
  invocation.out = Borrowed{lines.write_end.get()};
  invocation.err = Borrowed{errors.write_end.get()};
  invocation.start_gate = gate.read_end.get();

  std::vector<Child> copies;
  copies.reserve(kCopies);
  for (std::size_t started = 0; started < kCopies; ++started) {
    copies.emplace_back(invocation);
  }
  lines.write_end.reset();
  errors.write_end.reset();
  const std::string release(kCopies, '!');
  ASSERT_EQ(::write(gate.write_end.get(), release.data(), release.size()),
            static_cast<ssize_t>(release.size()));

  const std::string arrived = read_all(lines.read_end.get());
  EXPECT_EQ(read_all(errors.read_end.get()), "");
  for (Child& copy : copies) {
    EXPECT_EQ(copy.finish().ending, exited(0));
  }
  std::string expected;
  for (std::size_t line = 0; line < kCopies; ++line) {
    expected += kGreeting;
  }
  EXPECT_EQ(arrived, expected);
}

}  // namespace
}  // namespace kelvo_test
