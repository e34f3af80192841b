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
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "expected.hpp"
#include "places.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

// Why the FUSE fixture cannot run here, where it cannot.
std::optional<std::string> fuse_unavailable() {
  if (under_test::kWindows) {
    return "wine passes these errors on as Windows ones and back, losing some (a failed close) "
           "and renaming others (EIO becomes EINVAL)";
  }
  if (under_test::kFailingFileSystem.empty()) {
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

// Skips the test, or fails it where CI asks for FUSE (KELVO_REQUIRE_FUSE),
// so that a machine where it broke cannot pass quietly. Either way the
// caller returns at once.
void skip_without_fuse(const std::string& why) {
  if (!under_test::kWindows &&
      std::getenv("KELVO_REQUIRE_FUSE") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
    FAIL() << why;
  }
  GTEST_SKIP() << why;
}

// The failing file system, mounted by its own process in a mount point it
// makes and removes. Its standard input is a pipe whose other end only
// this test holds: closing it, or the test's dying, ends the file system.
class MountedFailingFileSystem {
 public:
  // How a start went: the mount point, or why there is none.
  struct Started {
    std::string mount_point;
    std::string failure;
  };

  // Starts the file system through `starter` (empty: directly), a command
  // that runs the fixture given as its last arguments.
  Started start(std::vector<std::string> starter = {}) {
    Pipe mounted = make_pipe();
    Pipe errors = make_pipe();
    Pipe lifeline = make_pipe();
    Invocation invocation;
    const std::vector<std::string> fixture{std::string(under_test::kFailingFileSystem),
                                           std::filesystem::temp_directory_path().string()};
    starter.insert(starter.end(), fixture.begin(), fixture.end());
    invocation.program = starter.front();
    invocation.args.assign(starter.begin() + 1, starter.end());
    invocation.in = Borrowed{lifeline.read_end.get()};
    invocation.out = Borrowed{mounted.write_end.get()};
    invocation.err = Borrowed{errors.write_end.get()};
    process_.emplace(invocation);
    mounted.write_end.reset();
    errors.write_end.reset();
    lifeline_ = std::move(lifeline.write_end);
    // Held open while the fixture runs, so that nothing it says is lost,
    // nor ends it with SIGPIPE.
    errors_ = std::move(errors.read_end);
    std::string path = read_all(mounted.read_end.get(), kBound);
    if (path.ends_with('\n')) {
      path.pop_back();
      mount_point_ = path;
      return {path, ""};
    }
    end();
    return {"", "cannot mount the FUSE fixture (" + read_all(errors_.get(), kBound) +
                    "): run as root, or where /dev/fuse may be opened, with Debian's fuse3 "
                    "for fusermount3"};
  }

  // Ends the file system as a dying test would, by closing its lifeline, and
  // waits for it: for the process that started it, then for the end of its
  // standard error, which it holds until it exits. Returns what went wrong.
  std::string end() {
    if (!process_) {
      return "";
    }
    lifeline_.reset();
    const Outcome started = process_->finish(kBound);
    process_.reset();
    std::string failures;
    try {
      const std::string said = read_all(errors_.get(), kBound);
      if (!said.empty()) {
        failures += "it said: " + said;
      }
    } catch (const std::runtime_error& hang) {
      failures += std::string("it did not end: ") + hang.what() + "; ";
    }
    if (!mount_point_.empty() && is_mounted(mount_point_)) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);  // the last resort, as root
      failures += "it left its mount in place; ";
    }
    if (!mount_point_.empty() && std::filesystem::exists(mount_point_)) {
      std::error_code ignored;
      std::filesystem::remove(mount_point_, ignored);
      failures += "it left its mount point; ";
    }
    if (failures.empty() && started.ending.kind == Ending::Kind::hung) {
      failures = "its starter was still running at its deadline";
    }
    return failures;
  }

  MountedFailingFileSystem() = default;
  MountedFailingFileSystem(const MountedFailingFileSystem&) = delete;
  MountedFailingFileSystem& operator=(const MountedFailingFileSystem&) = delete;
  MountedFailingFileSystem(MountedFailingFileSystem&&) = delete;
  MountedFailingFileSystem& operator=(MountedFailingFileSystem&&) = delete;
  ~MountedFailingFileSystem() { static_cast<void>(end()); }

 private:
  static constexpr std::chrono::seconds kBound{10};

  static bool is_mounted(const std::string& path) {
    return read_file("/proc/self/mountinfo").find(" " + path + " ") != std::string::npos;
  }

  std::optional<Child> process_;
  UniqueFd lifeline_;
  UniqueFd errors_;
  std::string mount_point_;
};

// Mounts the failing file system for one test, and always takes it away:
// at the end of the test, and, through its lifeline, if the test process
// is killed.
class FailingStorage : public testing::TestWithParam<StorageFailure> {
 protected:
  void SetUp() override {
    if (const auto why = fuse_unavailable()) {
      skip_without_fuse(*why);
      return;
    }
    const auto started = file_system_.start();
    if (!started.failure.empty()) {
      skip_without_fuse(started.failure);
      return;
    }
    mount_point_ = started.mount_point;
  }

  void TearDown() override {
    const std::string failures = file_system_.end();
    EXPECT_EQ(failures, "") << "the FUSE fixture did not end cleanly";
  }

  [[nodiscard]] std::string file(const std::string& name) const {
    return mount_point_ + "/" + name;
  }

 private:
  MountedFailingFileSystem file_system_;
  std::string mount_point_;
};

// Started by a shell that exits at once, the file system outlives its
// parent, as it would a killed test: its lifeline still ends it.
TEST(FailingFileSystem, EndsWithItsLifelineWhenItsParentIsGone) {
  if (const auto why = fuse_unavailable()) {
    skip_without_fuse(*why);
    return;
  }
  MountedFailingFileSystem file_system;
  // (A shell gives a job it starts in the background /dev/null as standard
  // input unless told otherwise, hence the detour through descriptor 3.)
  const auto started = file_system.start({"/bin/sh", "-c", "exec 3<&0; \"$@\" <&3 3<&- &", "sh"});
  if (!started.failure.empty()) {
    skip_without_fuse(started.failure);
    return;
  }
  EXPECT_TRUE(std::filesystem::exists(started.mount_point + "/write_error"));
  EXPECT_EQ(file_system.end(), "");
}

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
