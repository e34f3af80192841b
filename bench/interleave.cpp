// Times programs side by side: each round starts every program once, in an
// order that rotates from round to round, so that whatever the machine does
// meanwhile falls on all of them alike.
//
//   kelvo_interleave ROUNDS NAME=PROGRAM[,ARGUMENT...] ...
//
// prints "NAME MEDIAN_NS" for each, the median of its rounds' times from
// just before vfork to the end of the wait. A round times the start and
// nothing else: /dev/null is opened once, before the rounds, as this
// process's standard input and output, which every program inherits; the
// argument lists are built once, and no memory is taken while a round runs.
// A program that fails ends the run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {

struct Program {
  std::string name;
  std::vector<std::string> words;  // the program, then its arguments
  std::vector<char*> argv;         // pointing into words, as execve takes them
  std::vector<long long> nanoseconds;
};

Program parse(std::string_view text) {
  Program program;
  const std::size_t equals = text.find('=');
  program.name = std::string(text.substr(0, equals));
  std::string_view rest = text.substr(equals + 1);
  for (std::size_t comma = rest.find(','); comma != std::string_view::npos;
       comma = rest.find(',')) {
    program.words.emplace_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  program.words.emplace_back(rest);
  return program;
}

[[noreturn]] void die(std::string_view what) {
  std::cerr << "kelvo_interleave: " << what << ": " << std::strerror(errno) << '\n';
  std::exit(2);
}

// On its own, so that vfork's child shares no local of the rounds.
pid_t start(char* const* argv) {
  // Not posix_spawn, which maps a stack for its child at every call: vfork
  // lends the child this one's, and the parent waiting meanwhile is the point.
  const pid_t pid = vfork();  // NOLINT(bugprone-unsafe-functions,cert-msc24-c,cert-msc33-c)
  if (pid == 0) {
    execve(argv[0], argv, environ);
    constexpr int kCannotExecute = 127;  // as a shell reports it
    _exit(kCannotExecute);
  }
  return pid;
}

long long run_once(const Program& program) {
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = start(program.argv.data());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
    std::cerr << "kelvo_interleave: " << program.name << " (" << program.words[0]
              << ") failed or could not start\n";
    std::exit(2);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              began)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() < 3) {
    std::cerr << "usage: kelvo_interleave ROUNDS NAME=PROGRAM[,ARGUMENT...] ...\n";
    return 2;
  }
  const long rounds = std::strtol(arguments[1], nullptr, 10);
  std::vector<Program> programs;
  for (const char* text : arguments.subspan(2)) {
    programs.push_back(parse(text));
  }
  // argv points into the words: built once no program moves any more.
  for (Program& program : programs) {
    for (std::string& word : program.words) {
      program.argv.push_back(word.data());
    }
    program.argv.push_back(nullptr);
    program.nanoseconds.reserve(static_cast<std::size_t>(std::max(rounds, 0L)));
  }
  // The medians go to standard output as it was; the programs get /dev/null.
  const int results = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int null = open("/dev/null", O_RDWR);
  if (results < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) {
    die("setting up /dev/null");
  }
  if (null > STDOUT_FILENO) {
    close(null);
  }

  for (long round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      Program& program = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
      program.nanoseconds.push_back(run_once(program));
    }
  }
  std::string medians;
  for (Program& program : programs) {
    auto middle =
        program.nanoseconds.begin() + static_cast<std::ptrdiff_t>(program.nanoseconds.size() / 2);
    std::ranges::nth_element(program.nanoseconds, middle);
    medians += program.name + ' ' + std::to_string(*middle) + '\n';
  }
  for (std::string_view rest = medians; !rest.empty();) {
    const ssize_t written = write(results, rest.data(), rest.size());
    if (written < 0 && errno != EINTR) {
      die("writing the medians");
    }
    rest.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(written, 0)));
  }
  return 0;
}
