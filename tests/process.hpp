// Starts a program with exactly the standard streams, arguments, environment
// and SIGPIPE disposition a test asks for, and reports what it wrote and how
// it ended.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "under_test.hpp"

namespace kelvo_test {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends are close-on-exec, so no child inherits one by accident.
Pipe make_pipe();
UniqueFd open_file(const std::string& path, int flags);

// A pseudo-terminal in raw mode, so bytes pass through untranslated.
struct Terminal {
  UniqueFd controller;
  UniqueFd device;
};
Terminal make_terminal();

// How long a test waits for anything before it reports a hang: far longer
// than a run of kelvo takes, even under emulation on a busy machine.
inline const std::chrono::seconds kHangLimit{30 * under_test::kSlowdown};

// Reads until end of file (or, for a terminal whose device is closed, EIO).
// Throws if the end has not come within the limit.
std::string read_all(int fd, std::chrono::seconds limit = kHangLimit);

// How one of the child's standard streams is set up.
struct Captured {};  // a pipe back to the test, read until it closes
struct Closed {};    // no descriptor at all
struct Path {        // a file or device, opened for the child alone
  std::string path;
  int flags = O_WRONLY;
};
struct Borrowed {  // a descriptor the test owns and keeps: a pipe end, a terminal
  int fd = -1;
};
using Stream = std::variant<Captured, Closed, Path, Borrowed>;

// The path of the kelvo under test, and whether a launcher (an emulator such
// as qemu-aarch64 or wine) starts it.
std::string kelvo_path();
bool kelvo_has_launcher();

// The test's own environment, to hand on with changes.
std::vector<std::string> inherited_environment();

// The test's own environment with one variable given this value, replacing
// any value it had.
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

struct Invocation {
  std::string program;                                  // empty: kelvo, through its launcher
  std::vector<std::string> args;                        // argv[1] onwards; argv[0] is the program
  std::optional<std::vector<std::string>> environment;  // unset: the test's own
  Stream in = Path{"/dev/null", O_RDONLY};
  Stream out = Captured{};
  Stream err = Captured{};
  // Signals the child starts with ignored; SIGPIPE and SIGXFSZ, the ones a
  // write can raise, are otherwise at their default action.
  std::vector<int> ignored_signals;
  std::optional<long long> file_size_limit;  // RLIMIT_FSIZE in bytes
  // Where given, the read end of a pipe the child waits on before it starts
  // the program, so that many can be released at the same moment by
  // open_gate. A child whose gate closes without releasing it runs nothing
  // and exits with status 126.
  std::optional<int> start_gate;
};

// What releases one child waiting at a start gate.
inline constexpr char kStartByte = '!';
// Releases this many children waiting at the gate's read end.
void open_gate(const Pipe& gate, std::size_t children);

// How a process ended, comparable and printable for assertions.
struct Ending {
  enum class Kind : std::uint8_t { exited, signalled, hung } kind = Kind::hung;
  int value = 0;  // the exit status or the signal number
  friend bool operator==(const Ending&, const Ending&) = default;
};
Ending exited(int status);
Ending killed_by(int signal);
std::ostream& operator<<(std::ostream& out, const Ending& ending);

struct Outcome {
  std::string out;  // what arrived on captured streams
  std::string err;
  Ending ending;
};

// A started program. A child that runs past its deadline is killed and
// reported as hung, so a test that goes wrong fails instead of waiting.
// Only the child's own pid is ever signalled or waited for: a Child that has
// been finished or moved from has no pid (0) and refuses, since kill(0)
// would signal the test's whole process group, ctest included, and
// waitpid(0) would reap another's child.
class Child {
 public:
  explicit Child(const Invocation& invocation);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)) {}
  Child& operator=(Child&&) = delete;
  // A child never finished is killed and reaped, so none outlives its test.
  ~Child();

  // Collects what the child writes to captured streams until they close,
  // then reaps it; throws std::logic_error if there is no child to finish.
  Outcome finish(std::chrono::seconds limit = kHangLimit);

 private:
  [[nodiscard]] int running_pid(const char* action) const;

  int pid_ = 0;  // positive while there is a child of ours to reap
  UniqueFd out_;
  UniqueFd err_;
};

inline Outcome run(const Invocation& invocation) { return Child(invocation).finish(); }

// Starts a copy of kelvo at this path, through the launcher, as the
// Invocation's program.
Invocation launched(const std::string& path);

// The full path of a tool found on PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& tool);

// A fresh directory that is removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  TemporaryDirectory(TemporaryDirectory&&) = delete;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  ~TemporaryDirectory();

  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace kelvo_test
