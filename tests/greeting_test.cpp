// What kelvo writes, wherever its standard output goes and whatever it is
// given: always the one line, nothing on standard error, status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "expected.hpp"
#include "places.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

// Far longer than a run takes: only a run that waits for input reaches it.
const std::chrono::seconds kHangBound{10 * under_test::kSlowdown};

void expect_greeted(const Outcome& outcome) {
  EXPECT_EQ(outcome.out, greeting());
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

// Places that keep what they are given, so what arrived can be read back.
// (/dev/null keeps nothing: the system-call test watches the write to it.)
struct Sink {
  std::string name;
  Place place;
  std::string_view not_under_wine;  // why the case means nothing there, if it does not
};

class StandardOutput : public CasesSkippedUnderWine<Sink> {};

TEST_P(StandardOutput, ReceivesExactlyTheGreetingLine) {
  Places places;
  Invocation invocation;
  invocation.out = GetParam().place(places);
  const Outcome outcome = run(invocation);
  EXPECT_EQ(places.delivered(outcome), greeting());
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

const auto kSinks = std::to_array<Sink>({
    {"pipe", [](Places& places) { return places.pipe(); }, {}},
    {"regular_file", [](Places& places) { return places.file(); }, {}},
    {"terminal", [](Places& places) { return places.terminal(); },
     "wine draws its console on a terminal, with escape sequences around every character"},
});
INSTANTIATE_TEST_SUITE_P(Sinks, StandardOutput, testing::ValuesIn(kSinks), CaseName());

// Appending keeps what the file held; kelvo adds its line after it.
TEST(FileOpenedForAppending, GetsTheLineAfterWhatItHeld) {
  constexpr std::string_view kEarlier = "an earlier line\n";
  Places places;
  Invocation invocation;
  invocation.out = places.file(kEarlier, O_WRONLY | O_APPEND);
  const Outcome outcome = run(invocation);
  EXPECT_EQ(places.delivered(outcome), std::string(kEarlier) + greeting());
  EXPECT_EQ(outcome.ending, exited(0));
}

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

// Windows limits a whole command line to 32,767 characters.
const std::size_t kLongArgumentBytes =
    (under_test::kWindows ? std::size_t{30} : std::size_t{100}) * 1000;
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
  std::string locale;  // one the case means to be installed, if any
};

class EnvironmentVariables : public testing::TestWithParam<Environment> {};

TEST_P(EnvironmentVariables, ChangeNothing) {
  const std::string& locale = GetParam().locale;
  if (!locale.empty()) {
    locale_t installed = ::newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
    if (installed == nullptr) {
      GTEST_SKIP() << locale << " is not installed, so this case would be the unknown locale's: "
                   << "install Debian's locales and generate it (locale-gen)";
    }
    ::freelocale(installed);
  }
  Invocation invocation;
  invocation.environment = GetParam().variables;
  expect_greeted(run(invocation));
}

const auto kEnvironments = std::to_array<Environment>({
    {"empty", {}, ""},
    {"polish_locale", {"LANG=pl_PL.UTF-8", "LC_ALL=pl_PL.UTF-8"}, "pl_PL.UTF-8"},
    // Turkish case mapping is the classic trap for text turned to upper case.
    {"turkish_locale", {"LC_ALL=tr_TR.UTF-8", "LC_CTYPE=tr_TR.UTF-8"}, "tr_TR.UTF-8"},
    {"unknown_locale", {"LC_ALL=xx_YY.NOPE", "LANGUAGE=xx"}, ""},
    {"utf8_c_locale", {"LC_ALL=C.UTF-8"}, "C.UTF-8"},
    {"posix_and_terminal", {"POSIXLY_CORRECT=1", "TERM=dumb", "COLUMNS=5"}, ""},
    {"malformed_entries", {"=", "NO_EQUALS_SIGN", "A==B"}, ""},
});
INSTANTIATE_TEST_SUITE_P(Ignored, EnvironmentVariables, testing::ValuesIn(kEnvironments),
                         CaseName());

struct Input {
  std::string name;
  Place place;
};

class StandardInput : public testing::TestWithParam<Input> {};

TEST_P(StandardInput, IsNeitherReadNorWaitedFor) {
  Places places;
  Invocation invocation;
  invocation.in = GetParam().place(places);
  expect_greeted(Child(invocation).finish(kHangBound));
}

const auto kInputs = std::to_array<Input>({
    {"closed", [](Places& places) { return places.closed(); }},
    {"null_device", [](Places& places) { return places.null_device(); }},
    {"terminal_waiting_for_input", [](Places& places) { return places.idle_terminal_input(); }},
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
  open_gate(gate, kCopies);

  // Both reads and every reaping have deadlines: a copy that hangs fails
  // the test, and the copies' destructors kill whatever is left.
  const std::string arrived = read_all(lines.read_end.get());
  EXPECT_EQ(read_all(errors.read_end.get()), "");
  for (Child& copy : copies) {
    EXPECT_EQ(copy.finish().ending, exited(0));
  }
  std::string expected;
  for (std::size_t line = 0; line < kCopies; ++line) {
    expected += greeting();
  }
  EXPECT_EQ(arrived, expected);
}

}  // namespace
}  // namespace kelvo_test
