// Times programs side by side: each round starts every program once, in an
// order that rotates from round to round, so that whatever the machine does
// meanwhile falls on all of them alike.
//
//   kelvo_interleave ROUNDS NAME=PROGRAM[,ARGUMENT...] ...
//
// prints "NAME MEDIAN_NS" for each, the median of its rounds' times from
// the start of posix_spawn to the end of the wait, with standard input and
// output on /dev/null. A program that fails ends the run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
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

long long run_once(const Program& program, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  argv.reserve(program.words.size() + 1);
  for (const std::string& word : program.words) {
    argv.push_back(const_cast<char*>(word.c_str()));  // NOLINT: posix_spawn's own signature
  }
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "kelvo_interleave: cannot start " << program.words[0] << '\n';
    std::exit(2);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "kelvo_interleave: " << program.name << " failed\n";
    std::exit(2);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  for (long round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      Program& program = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
      program.nanoseconds.push_back(run_once(program, actions));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  for (Program& program : programs) {
    auto middle =
        program.nanoseconds.begin() + static_cast<std::ptrdiff_t>(program.nanoseconds.size() / 2);
    std::ranges::nth_element(program.nanoseconds, middle);
    std::cout << program.name << ' ' << *middle << '\n';
  }
  return 0;
}
