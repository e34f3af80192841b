// The plainest timer there is, to check kelvo_interleave against: ROUNDS
// times, each PROGRAM in turn, with no arguments, started by vfork and
// execve and waited for, the clock read around the three. The programs
// inherit this one's standard input and output.
//
//   kelvo_bare_loop ROUNDS PROGRAM... </dev/null >/dev/null 2>RESULTS
//
// prints "PROGRAM MEDIAN_NS" for each on standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <span>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {

// On its own, so that vfork's child shares no local of the loop.
pid_t start(char* program) {
  std::array<char*, 2> child_argv{program, nullptr};
  const pid_t pid = vfork();  // NOLINT(bugprone-unsafe-functions,cert-msc24-c,cert-msc33-c)
  if (pid == 0) {
    execve(program, child_argv.data(), environ);
    constexpr int kCannotExecute = 127;  // as a shell reports it
    _exit(kCannotExecute);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() < 3) {
    std::cerr << "usage: kelvo_bare_loop ROUNDS PROGRAM...\n";
    return 2;
  }
  const long rounds = std::strtol(arguments[1], nullptr, 10);
  const std::span programs = arguments.subspan(2);
  std::vector<std::vector<long long>> nanoseconds(programs.size());
  for (auto& times : nanoseconds) {
    times.reserve(static_cast<std::size_t>(rounds));
  }
  for (long round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const auto began = std::chrono::steady_clock::now();
      const pid_t pid = start(programs[k]);
      int status = 0;
      if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
        std::cerr << "kelvo_bare_loop: " << programs[k] << " failed\n";
        return 2;
      }
      nanoseconds[k].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - began)
                                   .count());
    }
  }
  for (std::size_t k = 0; k < programs.size(); ++k) {
    auto middle = nanoseconds[k].begin() + static_cast<std::ptrdiff_t>(nanoseconds[k].size() / 2);
    std::ranges::nth_element(nanoseconds[k], middle);
    std::cerr << programs[k] << ' ' << *middle << '\n';
  }
  return 0;
}
