// When standard output cannot take the line, kelvo says so on standard
// error and in its exit status instead of claiming success.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "case_name.hpp"
#include "expected.hpp"
#include "places.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

struct WriteFailure {
  std::string name;
  Place place;
  int error;  // what the write meets
};

class FailedWrite : public testing::TestWithParam<WriteFailure> {};

TEST_P(FailedWrite, IsReportedOnStandardErrorAndInTheStatus) {
  Places places;
  Invocation invocation;
  invocation.out = GetParam().place(places);
  invocation.ignored_signals = {SIGPIPE};
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.err, diagnostic_for(GetParam().error));
  EXPECT_EQ(outcome.ending, exited(1));
}

const auto kWriteFailures = std::to_array<WriteFailure>({
    {"full_device", [](Places& places) { return places.full_device(); }, ENOSPC},
    {"closed", [](Places& places) { return places.closed(); }, EBADF},
    {"opened_read_only", [](Places& places) { return places.read_only(); }, EBADF},
    {"broken_pipe_sigpipe_ignored", [](Places& places) { return places.broken_pipe(); },
     kBrokenPipeError},
});
INSTANTIATE_TEST_SUITE_P(Outputs, FailedWrite, testing::ValuesIn(kWriteFailures), CaseName());

// A program writing to a pipe whose reader has gone is ended by the default
// SIGPIPE, quietly, so a reader that stops early (kelvo | head -c0) causes
// no noise. Windows has no SIGPIPE: there the write fails like any other.
TEST(BrokenPipe, WithDefaultSigpipeEndsTheProcessSilently) {
  Places places;
  Invocation invocation;
  invocation.out = places.broken_pipe();
  const Outcome outcome = run(invocation);
  const std::string expected_err = under_test::kWindows ? diagnostic_for(kBrokenPipeError) : "";
  const Ending expected_ending = under_test::kWindows ? exited(1) : killed_by(SIGPIPE);
  EXPECT_EQ(outcome.err, expected_err);
  EXPECT_EQ(outcome.ending, expected_ending);
}

// The status must tell the truth even when the diagnostic is lost too.
struct LostDiagnostic {
  std::string name;
  Place out;
  Place err;
  std::string_view not_under_wine;  // why the case means nothing there, if it does not
};

class UnreportableWriteFailure : public CasesSkippedUnderWine<LostDiagnostic> {};

TEST_P(UnreportableWriteFailure, StillEndsWithFailureStatus) {
  Places out_places;
  Places err_places;
  Invocation invocation;
  invocation.out = GetParam().out(out_places);
  invocation.err = GetParam().err(err_places);
  EXPECT_EQ(run(invocation).ending, exited(1));
}

const auto kLostDiagnostics = std::to_array<LostDiagnostic>({
    {"both_on_full_devices",
     [](Places& places) { return places.full_device(); },
     [](Places& places) { return places.full_device(); },
     {}},
    {"both_closed", [](Places& places) { return places.closed(); },
     [](Places& places) { return places.closed(); },
     "wine opens files of its own in the free descriptors 1 and 2, so kelvo's output goes there"},
});
INSTANTIATE_TEST_SUITE_P(Streams, UnreportableWriteFailure, testing::ValuesIn(kLostDiagnostics),
                         CaseName());

}  // namespace
}  // namespace kelvo_test
