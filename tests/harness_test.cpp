// The harness itself: a Child signals and reaps only its own process.
#include <gtest/gtest.h>

#include <csignal>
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

// Without the guard, a second finish would waitpid(-1) and kill(-1): as
// root, a signal to nearly every process on the machine.
TEST(Child, RefusesToFinishTwice) {
  Child child(true_program());
  EXPECT_EQ(child.finish().ending, exited(0));
  EXPECT_THROW(child.finish(), std::logic_error);
  EXPECT_THROW(child.signal(SIGKILL), std::logic_error);
}

TEST(Child, MovedFromRefusesToFinish) {
  Child child(true_program());
  Child moved = std::move(child);
  EXPECT_THROW(child.finish(), std::logic_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.finish().ending, exited(0));
}

}  // namespace
}  // namespace kelvo_test
