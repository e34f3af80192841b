// Storage that fails part-way: writes that are cut short, a file-size limit
// met within the line, and errors that surface only when the file is
// closed, as NFS and FUSE report quotas and full disks. kelvo reports each
// as a write error, and never reports success for a line that was lost.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "case_name.hpp"
#include "expected.hpp"
#include "places.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

// Found by argument-dependent lookup, so GoogleTest names cases in listings.
using kelvo_test::PrintTo;

constexpr std::string_view kFailingFileSystem = KELVO_FAILING_FS;

// Why the FUSE fixture cannot run here, where it cannot.
std::optional<std::string> fuse_unavailable() {
  if (under_test::kWindows) {
    return "wine passes these errors on as Windows ones and back, losing some (a failed close) "
           "and renaming others (EIO becomes EINVAL)";
  }
  if (kFailingFileSystem.empty()) {
    return "the FUSE fixture was not built: install Debian's libfuse3-dev and fuse3, then "
           "configure again";
  }
  if (!std::filesystem::exists("/dev/fuse")) {
    return "there is no /dev/fuse: this kernel or container offers no FUSE";
  }
  return std::nullopt;
}

struct StorageFailure {
  std::string name;  // also the fixture's file that fails this way
  int status;
  int error;           // the reason reported, or 0 for none
  std::string stored;  // what reached the file
};

// Mounts the failing file system in a fresh directory for one test, and
// always unmounts it: at the end of the test, and, through the fixture's
// own parent-death signal, if the test process is killed.
class FailingStorage : public testing::TestWithParam<StorageFailure> {
 protected:
  void SetUp() override {
    std::optional<std::string> why = fuse_unavailable();
    if (!why) {
      why = mount();
    }
    if (why) {
      // CI sets this, so that a machine where FUSE broke cannot pass quietly.
      if (!under_test::kWindows &&
          std::getenv("KELVO_REQUIRE_FUSE") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << *why;
      }
      GTEST_SKIP() << *why;
    }
  }

  void TearDown() override {
    if (!daemon_) {
      return;
    }
    daemon_->signal(SIGTERM);
    const Outcome ended = daemon_->finish(kUnmountBound);
    if (is_mounted()) {
      ::umount2(mount_point_.path().c_str(), MNT_DETACH);  // the last resort, as root
      ADD_FAILURE() << "the FUSE fixture did not unmount itself; it " << ended.ending << ": "
                    << read_all(daemon_errors_.get(), kUnmountBound);
    }
  }

  [[nodiscard]] std::string file(const std::string& name) const {
    return mount_point_.path() + "/" + name;
  }

 private:
  static constexpr std::chrono::seconds kMountBound{10};
  static constexpr std::chrono::seconds kUnmountBound{10};

  [[nodiscard]] bool is_mounted() const {
    const std::string entry = " " + mount_point_.path() + " ";
    return read_file("/proc/self/mountinfo").find(entry) != std::string::npos;
  }

  std::optional<std::string> mount() {
    Pipe ready = make_pipe();
    Pipe errors = make_pipe();
    Invocation invocation;
    invocation.program = std::string(kFailingFileSystem);
    invocation.args = {mount_point_.path()};
    invocation.out = Borrowed{ready.write_end.get()};
    invocation.err = Borrowed{errors.write_end.get()};
    daemon_.emplace(invocation);
    ready.write_end.reset();
    errors.write_end.reset();
    // Held open while the fixture runs, so that nothing it says is lost,
    // nor ends it with SIGPIPE.
    daemon_errors_ = std::move(errors.read_end);
    if (read_all(ready.read_end.get(), kMountBound) == "mounted\n") {
      return std::nullopt;
    }
    daemon_->finish(kMountBound);
    daemon_.reset();
    return "cannot mount the FUSE fixture (" + read_all(daemon_errors_.get(), kMountBound) +
           "): run as root, or install Debian's fuse3 for fusermount3";
  }

  TemporaryDirectory mount_point_;
  std::optional<Child> daemon_;
  UniqueFd daemon_errors_;
};

TEST_P(FailingStorage, IsReportedAndKeepsWhatWasAccepted) {
  Places places;
  Invocation invocation;
  invocation.out = places.existing_file(file(GetParam().name));
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.err, GetParam().error == 0 ? "" : diagnostic_for(GetParam().error));
  EXPECT_EQ(outcome.ending, exited(GetParam().status));
  EXPECT_EQ(places.delivered(outcome), GetParam().stored);
}

const auto kStorageFailures = std::to_array<StorageFailure>({
    // The data is accepted; the error comes only when the file is closed.
    {"quota_at_close", 1, EDQUOT, greeting()},
    {"error_at_close", 1, EIO, greeting()},
    // A write that takes only part of the line is followed by one for the rest.
    {"short_writes", 0, 0, greeting()},
    {"short_write_then_full", 1, ENOSPC, greeting().substr(0, 4)},
    {"write_error", 1, EIO, ""},
});
INSTANTIATE_TEST_SUITE_P(Files, FailingStorage, testing::ValuesIn(kStorageFailures), CaseName());

// A file-size limit that leaves room for only part of the line: the write
// is cut short at the limit, and the next one meets it.
struct SizeLimitCase {
  std::string name;
  bool sigxfsz_ignored;
  Ending ending;
  int error;  // the reason reported, or 0 for none
};

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, MetPartWayThroughTheLine) {
  if (kelvo_has_launcher()) {
    GTEST_SKIP() << "kelvo runs under a launcher here, which the limit and the signal would "
                    "meet in its place";
  }
  constexpr long long kLimit = 1024;
  constexpr std::size_t kRoomLeft = 10;
  Places places;
  Invocation invocation;
  invocation.out = places.file(std::string(kLimit - kRoomLeft, 'x'), O_WRONLY | O_APPEND);
  invocation.file_size_limit = kLimit;
  if (GetParam().sigxfsz_ignored) {
    invocation.ignored_signals = {SIGXFSZ};
  }
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.err, GetParam().error == 0 ? "" : diagnostic_for(GetParam().error));
  EXPECT_EQ(outcome.ending, GetParam().ending);
  EXPECT_EQ(places.delivered(outcome).value_or("").size(), kLimit);
}

const auto kSizeLimitCases = std::to_array<SizeLimitCase>({
    {"sigxfsz_ignored", true, exited(1), EFBIG},
    // As with SIGPIPE, the signal ends kelvo before it can say anything.
    {"sigxfsz_default", false, killed_by(SIGXFSZ), 0},
});
INSTANTIATE_TEST_SUITE_P(Signals, FileSizeLimit, testing::ValuesIn(kSizeLimitCases), CaseName());

}  // namespace
}  // namespace kelvo_test
