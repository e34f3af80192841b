/*
 * Runs a child process from an Invocation and gathers its output and ending into an Outcome.
 * Child's constructor prepares arguments, environment and descriptors, forks, and leaves the child
 * to become, which arranges them and calls execve. In the parent, finish drains the captured
 * pipes, then reaps the child, both under one deadline. The order matters: allocation comes before
 * the fork, and reading comes before waiting, since a child blocked on a full pipe would not exit.
 * The rest are helpers for descriptors, terminals, the environment and files, which throw when a
 * system call they depend on fails.
 */
#include "process.hpp"

#include "under_test.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

// POSIX leaves declaring it to the program.
extern char** environ;  // NOLINT(readability-redundant-declaration): not every libc declares it

namespace kelvo_test {
namespace {

// As the shell reports them: 126, the program could not be set up to run;
// 127, it could not be run.
constexpr int kSetupFailed = 126;
constexpr int kExecFailed = 127;

constexpr std::size_t kChunkBytes = 4096;

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const std::string& call) {
  throw std::system_error(errno, std::generic_category(), call);
}

void set_close_on_exec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    fail("fcntl");
  }
}

// What the forked child sets up before it runs the program: all made before
// the fork, since after it the child may not allocate.
struct ChildSetup {
  // These pointers borrow from locals of Child's constructor and from the Invocation, which must
  // stay alive until the fork has copied them.
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Indexed by target descriptor 0, 1, 2; -1 means the child closes that stream.
  std::array<int, 3> sources{-1, -1, -1};
  const std::vector<int>* ignored_signals = nullptr;
  std::optional<long long> file_size_limit;
  int start_gate = -1;
  int descriptor_limit = 0;  // for closing the rest where close_range is missing
};

// Closes every descriptor from `first` on.
void close_from(int first, int descriptor_limit) {
  // Where this succeeds, the loop below is not needed; it tries each number up to the limit, and
  // closing one that is not open does no harm.
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
    return;
  }
  for (int fd = first; fd < descriptor_limit; ++fd) {
    ::close(fd);
  }
}

// Runs in the forked child, so it makes only async-signal-safe calls.
[[noreturn]] void become(const ChildSetup& setup) {
  // First lift every source, and the gate, above the standard streams, then
  // put each in place: a source that is itself 0, 1 or 2 cannot be
  // overwritten early.
  const auto lift = [](int fd) {
    // Picks the lowest free descriptor from 3 up. The copy is close-on-exec, so it could not reach
    // the program even if it were left open.
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) {
      ::_exit(kSetupFailed);
    }
    return lifted;
  };
  // Take sources {5, 0, -1}, with 6 and 7 free: they are lifted to {6, 7, -1}, then 6 goes to 0, 7
  // goes to 1, and 2 is closed. Copying directly would put 5 over descriptor 0 before 0 had been
  // copied to 1.
  std::array<int, 3> lifted{-1, -1, -1};
  for (std::size_t target = 0; target < setup.sources.size(); ++target) {
    if (setup.sources.at(target) >= 0) {
      lifted.at(target) = lift(setup.sources.at(target));
    }
  }
  const int gate = setup.start_gate >= 0 ? lift(setup.start_gate) : -1;
  // dup2 clears close-on-exec on the new descriptor, which is why the standard streams survive
  // execve although their lifted copies do not.
  for (std::size_t target = 0; target < lifted.size(); ++target) {
    const int fd = static_cast<int>(target);
    if (lifted.at(target) < 0) {
      ::close(fd);
    } else if (::dup2(lifted.at(target), fd) < 0) {
      ::_exit(kSetupFailed);
    }
  }
  // The program gets exactly the standard streams: nothing else the test
  // process holds, and no copy of the gate's write end, which would keep the
  // gate from ever reaching its end if the test died.
  constexpr int kGateFd = 3;
  // Descriptor 3 may hold a lifted stream copy; overwriting it is harmless now that the streams
  // are in place, so this must come after the loop above.
  if (gate >= 0 && ::dup2(gate, kGateFd) < 0) {
    ::_exit(kSetupFailed);
  }
  // Keeps 0 to 3 while there is a gate to wait on, otherwise 0 to 2.
  close_from(gate >= 0 ? kGateFd + 1 : kGateFd, setup.descriptor_limit);
  if (gate >= 0) {
    char byte = 0;
    ssize_t got = 0;
    do {
      // Takes a single byte, leaving the others in the pipe for the other children at this gate.
      got = ::read(kGateFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    // The gate closed without a word: the test is gone, so is the program.
    if (got != 1 || byte != kStartByte) {
      ::_exit(kSetupFailed);
    }
    ::close(kGateFd);
  }
  const auto set_disposition = [](int signal_number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  };
  // An ignored signal stays ignored across execve, so without this the child would inherit
  // whatever the test process had chosen.
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) {
    set_disposition(signal_number, SIG_DFL);
  }
  // Comes after the defaults, so that a test may list SIGPIPE or SIGXFSZ itself.
  for (const int signal_number : *setup.ignored_signals) {
    set_disposition(signal_number, SIG_IGN);
  }
  // The signal mask survives execve too; a signal blocked in the test process would otherwise stay
  // blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.file_size_limit) {
    const auto bytes = static_cast<rlim_t>(*setup.file_size_limit);
    // Soft and hard limits are equal, so an unprivileged program cannot raise its own. A write
    // beyond the limit raises SIGXFSZ, or fails with EFBIG if that signal is ignored.
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(kSetupFailed);
    }
  }
  ::execve(setup.program, setup.argv, setup.envp);
  ::_exit(kExecFailed);
}

using Clock = std::chrono::steady_clock;

// What poll needs: the milliseconds from now to a deadline, never negative.
int milliseconds_until(Clock::time_point deadline) {
  // The cast cuts off fractions: with 0.9 ms left this gives 0, which callers treat as the
  // deadline reached.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped because poll takes a negative timeout to mean waiting without end.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Expects a status from waitpid for a child that has ended. The calls here do not pass WUNTRACED,
// so a merely stopped child is not reported.
Ending ending_of(int status) {
  if (WIFSIGNALED(status)) {
    return killed_by(WTERMSIG(status));
  }
  return exited(WEXITSTATUS(status));
}

// The program at this path, started through the launcher, if there is one.
std::vector<std::string> launcher_command(const std::string& path) {
  std::vector<std::string> command(under_test::kLauncher.begin(), under_test::kLauncher.end());
  command.push_back(path);
  return command;
}

// Builds the null-terminated array execve needs. The pointers refer into the given strings, which
// must outlive the result and stay unchanged.
std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) {
    // execve promises not to write through these.
    pointers.push_back(const_cast<char*>(text.c_str()));  // NOLINT(*-const-cast)
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Reads each captured stream into its string until every one has closed;
// false if the deadline came first.
bool read_until_closed(const std::array<std::pair<UniqueFd*, std::string*>, 2>& captures,
                       Clock::time_point deadline) {
  // A stream that is not captured starts at -1, so with nothing captured this returns true at
  // once.
  while (captures[0].first->get() >= 0 || captures[1].first->get() >= 0) {
    // poll skips the negative descriptor of a stream already at its end.
    std::array<pollfd, 2> watched{pollfd{captures[0].first->get(), POLLIN, 0},
                                  pollfd{captures[1].first->get(), POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), milliseconds_until(deadline));
    // After EINTR the revents are still zero, so the loop below skips both streams and poll is
    // called again with the time that remains.
    if (ready < 0 && errno != EINTR) {
      fail("poll");
    }
    if (ready == 0) {
      return false;
    }
    // Serving both streams, at most one chunk each per round, keeps the child from blocking on one
    // full pipe while the test waits on the other.
    for (std::size_t index = 0; index < captures.size(); ++index) {
      // Tests for any event, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
      // then returns 0.
      if (watched.at(index).revents == 0) {
        continue;
      }
      auto [fd, bytes] = captures.at(index);
      std::array<char, kChunkBytes> chunk{};
      const ssize_t got = ::read(fd->get(), chunk.data(), chunk.size());
      if (got > 0) {
        bytes->append(chunk.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a read error ends this stream; its descriptor becomes -1, which the loop
        // condition and poll both rely on.
        fd->reset();
      }
    }
  }
  return true;
}

}  // namespace

// Closes the old descriptor before taking the new one, so do not pass the one already held. Move
// assignment onto itself is fine, because it sets fd_ to -1 before calling this.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

Pipe make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) {
    fail("pipe");
  }
  // Wrapped before the fcntl calls, so both ends are closed if one of those throws.
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  set_close_on_exec(pipe.read_end.get());
  set_close_on_exec(pipe.write_end.get());
  return pipe;
}

UniqueFd open_file(const std::string& path, int flags) {
  // Used when the flags include O_CREAT and a new file is made; the umask still applies.
  constexpr mode_t kNewFileMode = 0644;
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, kNewFileMode));
  if (fd.get() < 0) {
    fail("open " + path);
  }
  return fd;
}

Terminal make_terminal() {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, here and
  // when the device is opened.
  UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY));
  if (controller.get() < 0) {
    fail("posix_openpt");
  }
  set_close_on_exec(controller.get());
  if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) {
    fail("grantpt");
  }
  // The name lies in a static buffer that a later ptsname may overwrite, so it is used right away.
  const char* name = ::ptsname(controller.get());  // NOLINT(concurrency-mt-unsafe)
  if (name == nullptr) {
    fail("ptsname");
  }
  UniqueFd device = open_file(name, O_RDWR | O_NOCTTY);
  termios settings{};
  if (::tcgetattr(device.get(), &settings) != 0) {
    fail("tcgetattr");
  }
  // Without OPOST a written "\n" reaches the controller as is, not as "\r\n". Without ICANON a
  // read does not wait for a whole line, and without ECHO input is not sent back as if it were
  // output.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  if (::tcsetattr(device.get(), TCSANOW, &settings) != 0) {
    fail("tcsetattr");
  }
  return {std::move(controller), std::move(device)};
}

std::string read_all(int fd, std::chrono::seconds limit) {
  // Fixed once, so the limit covers the whole read; bytes that keep trickling in do not extend it.
  const Clock::time_point deadline = Clock::now() + limit;
  std::string bytes;
  std::array<char, kChunkBytes> chunk{};
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, milliseconds_until(deadline));
    if (ready == 0) {
      throw std::runtime_error("no end of file within " + std::to_string(limit.count()) + " s (" +
                               std::to_string(bytes.size()) + " bytes had arrived)");
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count > 0) {
      bytes.append(chunk.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || errno == EIO) {
      return bytes;
    } else if (errno != EINTR) {
      fail("read");
    }
  }
}

std::string kelvo_path() { return std::string(under_test::kProgram); }

bool kelvo_has_launcher() { return !under_test::kLauncher.empty(); }

// With a launcher {"/opt/emu"} the program is "/opt/emu" and args is {path}; without one the
// program is the path and args is empty. Callers may append further arguments.
Invocation launched(const std::string& path) {
  std::vector<std::string> command = launcher_command(path);
  Invocation invocation;
  invocation.program = command.front();
  invocation.args.assign(command.begin() + 1, command.end());
  return invocation;
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    variables.emplace_back(*entry);
  }
  return variables;
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> variables = inherited_environment();
  // Matching with the "=" keeps longer names: replacing PATH leaves PATHEXT=... alone. An entry
  // that is the bare name is dropped as well.
  std::erase_if(variables, [&](const std::string& variable) {
    return variable.starts_with(name + "=") || variable == name;
  });
  variables.push_back(name + "=" + value);
  return variables;
}

void open_gate(const Pipe& gate, std::size_t children) {
  // For three children this writes "!!!". Bytes wait in the pipe, so children that have not
  // reached their read yet are released too. A short write would strand some, hence the check of
  // the full size.
  const std::string go(children, kStartByte);
  if (::write(gate.write_end.get(), go.data(), go.size()) != static_cast<ssize_t>(go.size())) {
    fail("write to the start gate");
  }
}

Ending exited(int status) { return {Ending::Kind::exited, status}; }

Ending killed_by(int signal) { return {Ending::Kind::signalled, signal}; }

std::ostream& operator<<(std::ostream& out, const Ending& ending) {
  switch (ending.kind) {
    case Ending::Kind::exited:
      return out << "exited with status " << ending.value;
    case Ending::Kind::signalled:
      return out << "killed by signal " << ending.value << " (" << ::strsignal(ending.value) << ")";
    case Ending::Kind::hung:
      return out << "still running at its deadline";
  }
  // Reached just for a kind outside the enumeration; leaving out a default lets the compiler warn
  // when a new kind is not handled.
  return out;
}

Child::Child(const Invocation& invocation) {
  // Everything the child needs is made here: after fork it may not allocate.
  const std::vector<std::string> arguments = [&] {
    // An explicit program runs without the launcher; use launched() to get it. execve does not
    // search PATH, so the first element must be a usable path.
    std::vector<std::string> all = invocation.program.empty()
                                       ? launcher_command(kelvo_path())
                                       : std::vector<std::string>{invocation.program};
    all.insert(all.end(), invocation.args.begin(), invocation.args.end());
    return all;
  }();
  const std::vector<char*> argv = pointers_to(arguments);
  // Kept in a variable of its own because setup.envp points into it until the fork.
  const std::vector<char*> own_environment =
      invocation.environment ? pointers_to(*invocation.environment) : std::vector<char*>{};

  ChildSetup setup;
  setup.program = arguments.front().c_str();
  setup.argv = argv.data();
  setup.envp = invocation.environment ? own_environment.data() : environ;
  setup.ignored_signals = &invocation.ignored_signals;
  setup.file_size_limit = invocation.file_size_limit;
  setup.start_gate = invocation.start_gate.value_or(-1);
  setup.descriptor_limit = static_cast<int>(::sysconf(_SC_OPEN_MAX));

  // These close when the constructor returns. If the parent kept a pipe's write end, finish would
  // not see end of file and would report a hang.
  std::array<UniqueFd, 3> opened;  // the parent's copies, closed once the child has them
  // The order gives the target number: input 0, output 1, error 2.
  const std::array<const Stream*, 3> streams{&invocation.in, &invocation.out, &invocation.err};
  for (std::size_t target = 0; target < streams.size(); ++target) {
    const Stream& stream = *streams.at(target);
    if (const auto* path = std::get_if<Path>(&stream)) {
      opened.at(target) = open_file(path->path, path->flags);
      setup.sources.at(target) = opened.at(target).get();
    } else if (const auto* borrowed = std::get_if<Borrowed>(&stream)) {
      setup.sources.at(target) = borrowed->fd;
    } else if (std::holds_alternative<Captured>(stream)) {
      if (target == 0) {
        throw std::invalid_argument("standard input cannot be captured");
      }
      Pipe pipe = make_pipe();
      (target == 1 ? out_ : err_) = std::move(pipe.read_end);
      opened.at(target) = std::move(pipe.write_end);
      setup.sources.at(target) = opened.at(target).get();
    }  // Closed leaves the source at -1: the child closes that stream.
  }

  // The last step that can fail. A constructor that throws does not run ~Child, so no child may
  // exist at any earlier throw.
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    // Does not return, so the child never unwinds into the test's destructors.
    become(setup);
  }
  pid_ = pid;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retries when interrupted and gives up on any other error, since a destructor should not
    // throw.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int Child::running_pid(const char* action) const {
  if (pid_ <= 0) {
    throw std::logic_error(std::string("cannot ") + action +
                           ": this Child has no running process (finished or moved from)");
  }
  return pid_;
}

Outcome Child::finish(std::chrono::seconds limit) {
  const pid_t pid = running_pid("finish");
  // One deadline for reading and reaping together, not one for each.
  const Clock::time_point deadline = Clock::now() + limit;
  Outcome outcome;
  const auto reap = [&](int options) {
    int status = 0;
    pid_t reaped = 0;
    do {
      // With WNOHANG this returns 0 while the child is still running, and reap then gives false.
      reaped = ::waitpid(pid, &status, options);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
      fail("waitpid");
    }
    if (reaped == pid) {
      // Cleared as soon as the child is reaped, because the system may give the pid to another
      // process from then on.
      pid_ = 0;
      outcome.ending = ending_of(status);
    }
    return reaped == pid;
  };
  const auto give_up = [&] {
    ::kill(pid, SIGKILL);
    reap(0);
    // Must follow reap, which has just recorded death by SIGKILL; a default Ending means hung.
    // Output read so far stays in the outcome.
    outcome.ending = Ending{};
    return outcome;
  };

  if (!read_until_closed({{{&out_, &outcome.out}, {&err_, &outcome.err}}}, deadline)) {
    return give_up();
  }

  // Closed streams do not prove an exit, as a program can close them and run on. Reaping is tried
  // before the deadline is checked, so a child that has already ended is not called hung.
  while (!reap(WNOHANG)) {
    if (milliseconds_until(deadline) == 0) {
      return give_up();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return outcome;
}

std::optional<std::string> find_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  // An unset PATH falls back to the usual directories; one set to nothing finds no tool.
  std::string_view directories = path == nullptr ? "/usr/bin:/bin" : path;
  while (!directories.empty()) {
    // For "/usr/bin:/bin" the colon is at 8: the first candidate lies in "/usr/bin", then 9
    // characters are dropped, leaving "/bin". With no colon, substr takes the rest and the whole
    // view is removed.
    const std::size_t colon = directories.find(':');
    std::string candidate(directories.substr(0, colon));
    candidate += '/';
    candidate += tool;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
  }
  return std::nullopt;
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = std::move(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; the
  // failure goes unreported.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // "a\n\nb" gives "a", "" and "b". A final newline adds no empty line, and an empty text gives
  // none.
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kelvo_test
