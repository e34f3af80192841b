// A FUSE file system whose files fail the way real storage does, for the
// tests to send kelvo's output into. Each file fails in one way and keeps
// what reached it, so a test can read it back. Files are opened for direct
// I/O, so each write arrives here as the program issued it.
//
// Usage: kelvo_failing_fs PARENT. It makes a fresh mount point in PARENT and
// mounts there; once mounted, it writes the mount point's path and a newline
// to standard output and closes it. It ends when its standard input reaches
// end of file, or on SIGTERM: it unmounts, removes the mount point and exits
// with libfuse's status for a loop ended by a signal. The test that starts it
// holds the other end of its standard input, so it ends with the test,
// however the test ends; and it mounts with auto_unmount, so that even if it
// is killed, fusermount3 takes the mount away.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Behaviour {
  std::size_t bytes_per_write;  // what one write accepts at most
  std::size_t writes_accepted;  // how many writes succeed before write_error
  int write_error;              // errno for writes past those (0: none fail)
  int close_error;              // errno a close reports (0: none)
};

constexpr std::size_t kAll = static_cast<std::size_t>(-1);
constexpr std::size_t kShortWriteBytes = 4;

const std::map<std::string, Behaviour, std::less<>> kBehaviours{
    {"quota_at_close", {kAll, kAll, 0, EDQUOT}},
    {"error_at_close", {kAll, kAll, 0, EIO}},
    {"short_writes", {kShortWriteBytes, kAll, 0, 0}},
    {"short_write_then_full", {kShortWriteBytes, 1, ENOSPC, 0}},
    {"write_error", {kAll, 0, EIO, 0}},
};

struct File {
  std::string contents;
  std::size_t writes = 0;
};
std::map<std::string, File, std::less<>> files;  // by path, "/name"

const Behaviour* behaviour_of(std::string_view path) {
  if (!path.starts_with('/')) {
    return nullptr;
  }
  const auto found = kBehaviours.find(path.substr(1));
  return found == kBehaviours.end() ? nullptr : &found->second;
}

// The open flags reach open alone, so open marks the handle for the rest.
constexpr std::uint64_t kWritable = 1;

bool opened_for_writing(const fuse_file_info* info) { return info->fh == kWritable; }

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0666;

int get_attributes(const char* path, struct stat* attributes, fuse_file_info* /*info*/) {
  *attributes = {};
  if (std::string_view(path) == "/") {
    attributes->st_mode = S_IFDIR | kDirectoryMode;
    attributes->st_nlink = 2;
    return 0;
  }
  if (behaviour_of(path) == nullptr) {
    return -ENOENT;
  }
  attributes->st_mode = S_IFREG | kFileMode;
  attributes->st_nlink = 1;
  attributes->st_size = static_cast<off_t>(files[path].contents.size());
  return 0;
}

int read_directory(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                   fuse_file_info* /*info*/, fuse_readdir_flags /*flags*/) {
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  for (const auto& [name, behaviour] : kBehaviours) {
    fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
  }
  return 0;
}

// Opening a file for writing starts it afresh, as O_TRUNC would.
int open_file(const char* path, fuse_file_info* info) {
  if (behaviour_of(path) == nullptr) {
    return -ENOENT;
  }
  info->direct_io = 1;
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    info->fh = kWritable;
    files[path] = File{};
  }
  return 0;
}

int truncate_file(const char* path, off_t size, fuse_file_info* /*info*/) {
  if (behaviour_of(path) == nullptr) {
    return -ENOENT;
  }
  files[path].contents.resize(static_cast<std::size_t>(size));
  return 0;
}

int read_file(const char* path, char* buffer, std::size_t size, off_t offset,
              fuse_file_info* /*info*/) {
  const std::string& contents = files[path].contents;
  const auto start = std::min(static_cast<std::size_t>(offset), contents.size());
  const std::size_t count = std::min(size, contents.size() - start);
  contents.copy(buffer, count, start);
  return static_cast<int>(count);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): FUSE's signature
int write_file(const char* path, const char* buffer, std::size_t size, off_t offset,
               fuse_file_info* /*info*/) {
  const Behaviour* behaviour = behaviour_of(path);
  File& file = files[path];
  if (behaviour->write_error != 0 && file.writes >= behaviour->writes_accepted) {
    return -behaviour->write_error;
  }
  ++file.writes;
  const std::size_t count = std::min(size, behaviour->bytes_per_write);
  const auto start = static_cast<std::size_t>(offset);
  if (file.contents.size() < start + count) {
    file.contents.resize(start + count);
  }
  file.contents.replace(start, count, buffer, count);
  return static_cast<int>(count);
}

// What close(2) returns comes from here; release comes later and its
// result reaches no one.
int flush_file(const char* path, fuse_file_info* info) {
  const Behaviour* behaviour = behaviour_of(path);
  return behaviour != nullptr && opened_for_writing(info) ? -behaviour->close_error : 0;
}

std::string mount_point;

// The signals that end the file system. They stay blocked until libfuse's
// handlers, which unmount, are in place: before that they would kill the
// process with the mount left behind.
sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&signals, signal_number);
  }
  return signals;
}

// Waits for standard input to end, then ends the file system as SIGTERM
// does. Runs in a thread of its own with the ending signals blocked, so the
// signal goes to the main thread, interrupting its wait for the kernel.
void end_with_standard_input() {
  constexpr std::size_t kChunkBytes = 64;
  std::array<char, kChunkBytes> ignored{};
  while (::read(STDIN_FILENO, ignored.data(), ignored.size()) > 0 || errno == EINTR) {
  }
  ::kill(::getpid(), SIGTERM);
}

void* initialise(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  // The kernel has answered: the mount is in place, and libfuse's signal
  // handlers with it. Closing standard output (in favour of /dev/null)
  // tells the test that started us.
  const std::string mounted = mount_point + "\n";
  static_cast<void>(::write(STDOUT_FILENO, mounted.data(), mounted.size()));
  const int null_device = ::open("/dev/null", O_WRONLY);
  static_cast<void>(::dup2(null_device, STDOUT_FILENO));
  static_cast<void>(::close(null_device));
  const sigset_t signals = ending_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(std::fputs("usage: kelvo_failing_fs PARENT\n", stderr));
    return 2;
  }
  const sigset_t signals = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(end_with_standard_input).detach();

  mount_point = std::string(argv[1]) + "/kelvo-fs-XXXXXX";
  if (::mkdtemp(mount_point.data()) == nullptr) {
    std::perror("kelvo_failing_fs: mkdtemp");
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.readdir = read_directory;
  operations.open = open_file;
  operations.truncate = truncate_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.flush = flush_file;
  operations.init = initialise;
  // In the foreground, and single-threaded to keep the files' state free of
  // races.
  std::string foreground = "-f";
  std::string single_threaded = "-s";
  std::string option = "-o";
  std::string auto_unmount = "auto_unmount";
  std::array fuse_argv{argv[0],
                       foreground.data(),
                       single_threaded.data(),
                       option.data(),
                       auto_unmount.data(),
                       mount_point.data(),
                       static_cast<char*>(nullptr)};
  const int status =
      fuse_main(static_cast<int>(fuse_argv.size() - 1), fuse_argv.data(), &operations, nullptr);
  ::rmdir(mount_point.c_str());
  return status;
}
