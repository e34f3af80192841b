// The harness itself: a Child signals and reaps only its own process, and
// hands it nothing of the test's but what the test asks for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "process.hpp"

namespace kelvo_test {
namespace {

Invocation true_program() {
  Invocation invocation;
  invocation.program = "/bin/true";
  return invocation;
}

// Without the guard, a second finish would waitpid(0) and kill(0): a signal
// to the test's whole process group, ctest included.
TEST(Child, RefusesToFinishTwice) {
  Child child(true_program());
  EXPECT_EQ(child.finish().ending, exited(0));
  EXPECT_THROW(child.finish(), std::logic_error);
}

TEST(Child, MovedFromRefusesToFinish) {
  Child child(true_program());
  Child moved = std::move(child);
  EXPECT_THROW(child.finish(), std::logic_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.finish().ending, exited(0));
}

// A descriptor the test process holds without close-on-exec, as one it
// inherited would be, must not reach the program.
TEST(Child, PassesOnlyTheStandardStreams) {
  constexpr int kStray = 57;
  const UniqueFd stray(::dup2(open_file("/dev/null", O_RDONLY).get(), kStray));
  ASSERT_EQ(stray.get(), kStray);
  ASSERT_EQ(::fcntl(kStray, F_SETFD, 0), 0);
  Invocation invocation;
  invocation.program = "/bin/sh";
  // The shell lists its own descriptors, by the pid it was started with.
  invocation.args = {"-c", "ls /proc/$$/fd; :"};
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.out, "0\n1\n2\n");
  EXPECT_EQ(outcome.ending, exited(0));
}

// A child that says "ran" once its start gate opens.
class StartGate : public testing::Test {
 protected:
  [[nodiscard]] Child start_waiting() const {
    Invocation invocation;
    invocation.program = "/bin/sh";
    invocation.args = {"-c", "echo ran"};
    invocation.start_gate = gate_.read_end.get();
    return Child(invocation);
  }

  Pipe gate_ = make_pipe();
};

// A gate that closes unopened, as when the test dies before releasing it:
// the child runs nothing and ends instead of waiting forever.
TEST_F(StartGate, ClosedUnopenedEndsTheWaitingChild) {
  Child child = start_waiting();
  gate_.write_end.reset();
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.ending, exited(126));
}

TEST_F(StartGate, OpenedRunsTheProgram) {
  Child child = start_waiting();
  open_gate(gate_, 1);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "ran\n");
  EXPECT_EQ(outcome.ending, exited(0));
}

}  // namespace
}  // namespace kelvo_test
