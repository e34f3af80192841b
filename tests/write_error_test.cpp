// When standard output cannot take the line, kelvo says so on standard
// error and in its exit status instead of claiming success.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "case_name.hpp"
#include "process.hpp"

namespace kelvo_test {
namespace {

// Found by argument-dependent lookup, so GoogleTest names cases in listings.
using kelvo_test::PrintTo;

std::string diagnostic_for(int error) {
  return std::string("kelvo: write error: ") + std::strerror(error) + "\n";
}

enum class Unwritable { full_device, closed, read_only, broken_pipe };

struct WriteFailure {
  std::string name;
  Unwritable output;
  int error;  // what the write meets
};

// Gives each case a pipe with no reader, so a write to it breaks.
class FailedWrite : public testing::TestWithParam<WriteFailure> {
 protected:
  FailedWrite() { broken_pipe_.read_end.reset(); }

  [[nodiscard]] Stream standard_output(Unwritable output) const {
    switch (output) {
      case Unwritable::full_device:
        return Path{"/dev/full", O_WRONLY};
      case Unwritable::closed:
        return Closed{};
      case Unwritable::read_only:
        return Path{"/dev/null", O_RDONLY};
      case Unwritable::broken_pipe:
        return Borrowed{broken_pipe_.write_end.get()};
    }
    return Closed{};
  }

 private:
  Pipe broken_pipe_ = make_pipe();
};

TEST_P(FailedWrite, IsReportedOnStandardErrorAndInTheStatus) {
  Invocation invocation;
  invocation.out = standard_output(GetParam().output);
  invocation.sigpipe = SigPipe::ignored;
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.err, diagnostic_for(GetParam().error));
  EXPECT_EQ(outcome.ending, exited(1));
}

const auto kWriteFailures = std::to_array<WriteFailure>({
    {"full_device", Unwritable::full_device, ENOSPC},
    {"closed", Unwritable::closed, EBADF},
    {"opened_read_only", Unwritable::read_only, EBADF},
    {"broken_pipe_sigpipe_ignored", Unwritable::broken_pipe, EPIPE},
});
INSTANTIATE_TEST_SUITE_P(Outputs, FailedWrite, testing::ValuesIn(kWriteFailures), CaseName());

// Like every filter, kelvo lets the default SIGPIPE end it quietly, so a
// reader that stops early (kelvo | head -c0) causes no noise.
TEST(BrokenPipe, WithDefaultSigpipeEndsTheProcessSilently) {
  Pipe broken = make_pipe();
  broken.read_end.reset();
  Invocation invocation;
  invocation.out = Borrowed{broken.write_end.get()};
  invocation.sigpipe = SigPipe::default_action;
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, killed_by(SIGPIPE));
}

// The status must tell the truth even when the diagnostic is lost too.
TEST(UnreportableWriteFailure, StillEndsWithFailureStatus) {
  Invocation invocation;
  invocation.out = Path{"/dev/full", O_WRONLY};
  invocation.err = Path{"/dev/full", O_WRONLY};
  EXPECT_EQ(run(invocation).ending, exited(1));

  invocation.out = Closed{};
  invocation.err = Closed{};
  EXPECT_EQ(run(invocation).ending, exited(1));
}

}  // namespace
}  // namespace kelvo_test
