// Runs a program under ptrace one instruction at a time and reports what
// its start-up costs, exactly and the same every run, where a timer cannot:
//
//   kelvo_probe [--functions FILE] PROGRAM [ARGUMENT...]
//
// prints "instructions N", "faults N" (minor and major page faults from exec
// to exit) and "resident-kB N" (Rss from /proc/PID/smaps_rollup as the
// process exits, after exec: not the peak of the process before it) on
// standard error. The faults and the memory come from runs that are not
// stepped, the median of several: to step an instruction the x86 kernel
// reads it on the tracer's behalf, which maps the program's code pages
// without charging their faults to the program. With --functions it writes
// to FILE a line for each function that ran, in the order they first ran,
// with the names the program's symbol table gives it (aliases too, sorted):
// a static program's, whose first instruction is its entry point. The
// program's output, once a run, goes where the probe's does. Linux, on the
// machine the program was built for: under emulation the stepper would count
// the emulator.
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <elf.h>
#if defined(__aarch64__)
#include <sys/uio.h>
#endif

namespace {

[[noreturn]] void die(std::string_view what) {
  std::cerr << "kelvo_probe: " << what << ": " << std::strerror(errno) << '\n';
  std::exit(2);
}

std::uintptr_t instruction_address(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct registers{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0) {
    die("PTRACE_GETREGS");
  }
  return registers.rip;
#elif defined(__aarch64__)
  user_pt_regs registers{};
  iovec vector{&registers, sizeof registers};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &vector) != 0) {
    die("PTRACE_GETREGSET");
  }
  return registers.pc;
#else
#error "kelvo_probe reads the instruction address of x86-64 and arm64 only"
#endif
}

// Minor and major faults so far, from /proc/PID/stat: exec keeps counting
// from the process's faults before it, so the caller subtracts those.
long long faults(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which may hold spaces, in parentheses.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) {
    values.push_back(value);
  }
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
  constexpr std::size_t kMinor = 7;
  constexpr std::size_t kMajor = 9;
  if (values.size() <= kMajor) {
    errno = EINVAL;
    die("reading /proc/PID/stat");
  }
  return std::stoll(values[kMinor]) + std::stoll(values[kMajor]);
}

// The functions of an ELF file's symbol table, by address.
class Functions {
 public:
  explicit Functions(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const auto header = read<Elf64_Ehdr>(0);
    entry_ = header.e_entry;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
      const auto section = read<Elf64_Shdr>(header.e_shoff + (index * sizeof(Elf64_Shdr)));
      if (section.sh_type != SHT_SYMTAB) {
        continue;
      }
      const auto names =
          read<Elf64_Shdr>(header.e_shoff + (section.sh_link * sizeof(Elf64_Shdr))).sh_offset;
      for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
        const auto symbol = read<Elf64_Sym>(section.sh_offset + at);
        const auto type = ELF64_ST_TYPE(symbol.st_info);
        if ((type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_size > 0) {
          functions_.push_back({symbol.st_value, symbol.st_size,
                                std::string(image_.data() + names + symbol.st_name)});
        }
      }
    }
    // One entry for each start, naming all its aliases.
    std::ranges::sort(functions_, [](const Function& a, const Function& b) {
      return a.start != b.start ? a.start < b.start : a.name < b.name;
    });
    std::vector<Function> merged;
    for (Function& function : functions_) {
      if (!merged.empty() && merged.back().start == function.start) {
        merged.back().name += ' ' + function.name;
        merged.back().size = std::max(merged.back().size, function.size);
      } else {
        merged.push_back(std::move(function));
      }
    }
    functions_ = std::move(merged);
  }

  [[nodiscard]] bool empty() const { return functions_.empty(); }
  [[nodiscard]] std::uintptr_t entry() const { return entry_; }

  // The names of the function holding the address, or nullptr.
  [[nodiscard]] const std::string* holding(std::uintptr_t address) const {
    const auto after = std::ranges::upper_bound(functions_, address, {}, &Function::start);
    if (after == functions_.begin()) {
      return nullptr;
    }
    const Function& function = *std::prev(after);
    return address < function.start + function.size ? &function.name : nullptr;
  }

 private:
  struct Function {
    std::uintptr_t start;
    std::uintptr_t size;
    std::string name;  // names, for aliases
  };

  template <typename T>
  [[nodiscard]] T read(std::size_t offset) const {
    T value{};
    if (offset + sizeof(T) > image_.size()) {
      errno = EINVAL;
      die("a truncated ELF file");
    }
    std::memcpy(&value, image_.data() + offset, sizeof(T));
    return value;
  }

  std::vector<char> image_;
  std::uintptr_t entry_ = 0;
  std::vector<Function> functions_;
};

long resident_kilobytes(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string field;
  long kilobytes = -1;
  while (rollup >> field) {
    if (field == "Rss:") {
      rollup >> kilobytes;
      break;
    }
  }
  return kilobytes;
}

// What one stepped run cost, and where it went.
struct Run {
  long long instructions = 0;
  std::vector<std::uintptr_t> addresses;  // distinct, in the order first run; if recorded
  int status = 0;                         // as waitpid gives it
};

// What one run that is not stepped leaves: its faults and its memory.
struct Footprint {
  long long faults = 0;  // from exec to exit
  long resident_kilobytes = 0;
};

pid_t start_traced(char** argv) {
  const pid_t child = fork();
  if (child < 0) {
    die("fork");
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      die("PTRACE_TRACEME");
    }
    execv(argv[0], argv);
    die(argv[0]);
  }
  return child;
}

void wait_for(pid_t child, int& status) {
  if (waitpid(child, &status, 0) != child) {
    die("waitpid");
  }
}

// The first stop of a traced child is its exec: from there on every
// instruction is the program's.
void wait_for_exec(pid_t child, int options) {
  int status = 0;
  wait_for(child, status);
  if (!WIFSTOPPED(status) || ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0) {
    die("stopping at the exec");
  }
}

Run step_through(pid_t child, bool record) {
  Run run;
  wait_for_exec(child, PTRACE_O_EXITKILL);
  std::unordered_set<std::uintptr_t> seen;
  int signal_to_deliver = 0;
  for (;;) {
    if (record) {
      const std::uintptr_t address = instruction_address(child);
      if (seen.insert(address).second) {
        run.addresses.push_back(address);
      }
    }
    if (ptrace(PTRACE_SINGLESTEP, child, nullptr, signal_to_deliver) != 0) {
      die("PTRACE_SINGLESTEP");
    }
    signal_to_deliver = 0;
    wait_for(child, run.status);
    if (WIFEXITED(run.status) || WIFSIGNALED(run.status)) {
      return run;
    }
    if (WSTOPSIG(run.status) == SIGTRAP) {
      ++run.instructions;
    } else {
      signal_to_deliver = WSTOPSIG(run.status);  // the program's own, such as SIGPIPE
    }
  }
}

// Stops the child only at its exec and as it exits, where /proc still shows
// its memory; in between it runs as it would untraced, and every fault it
// takes is its own.
Footprint watch(pid_t child) {
  wait_for_exec(child, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  // exec keeps counting from the process's faults before it.
  const long long faults_before_exec = faults(child);
  // ptrace(2): an event stop shows the event above the signal.
  constexpr int kEventShift = 8;
  constexpr int kExitStop = SIGTRAP | (PTRACE_EVENT_EXIT << kEventShift);
  int signal_to_deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, child, nullptr, signal_to_deliver) != 0) {
      die("PTRACE_CONT");
    }
    int status = 0;
    wait_for(child, status);
    if (!WIFSTOPPED(status)) {
      errno = ECHILD;
      die("the run ended before its exit stop");
    }
    if (status >> kEventShift == kExitStop) {
      // The last look at the process before its memory goes.
      const Footprint footprint{faults(child) - faults_before_exec, resident_kilobytes(child)};
      if (ptrace(PTRACE_CONT, child, nullptr, 0) != 0) {
        die("PTRACE_CONT");
      }
      wait_for(child, status);
      return footprint;
    }
    signal_to_deliver = WSTOPSIG(status);
  }
}

// Faults and memory move by a page or two from run to run, with where the
// kernel puts the stack: the median of several runs, each field on its own.
Footprint median_footprint(char** argv) {
  constexpr int kRuns = 9;
  std::vector<long long> faults;
  std::vector<long> resident;
  for (int run = 0; run < kRuns; ++run) {
    const Footprint footprint = watch(start_traced(argv));
    faults.push_back(footprint.faults);
    resident.push_back(footprint.resident_kilobytes);
  }
  const auto middle = [](auto& values) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, at);
    return *at;
  };
  return {middle(faults), middle(resident)};
}

void write_functions(const Run& run, const Functions& functions, const std::string& path) {
  // A static PIE runs wherever it was loaded: its first instruction, the
  // entry point, tells where.
  const std::uintptr_t bias = run.addresses.empty() ? 0 : run.addresses.front() - functions.entry();
  std::unordered_set<std::string> named;
  std::ofstream out(path);
  for (const std::uintptr_t address : run.addresses) {
    const std::string* name = functions.holding(address - bias);
    if (name != nullptr && named.insert(*name).second) {
      out << *name << '\n';
    }
  }
  if (!out.flush()) {
    die(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  std::size_t first = 1;
  std::string functions_file;
  if (arguments.size() > 2 && std::string_view(arguments[1]) == "--functions") {
    functions_file = arguments[2];
    first = 3;
  }
  if (arguments.size() <= first) {
    std::cerr << "usage: kelvo_probe [--functions FILE] PROGRAM [ARGUMENT...]\n";
    return 2;
  }
  std::optional<Functions> functions;
  if (!functions_file.empty()) {
    functions.emplace(arguments[first]);
    if (functions->empty()) {
      std::cerr << "kelvo_probe: " << arguments[first] << " has no symbol table\n";
      return 2;
    }
  }
  const Footprint footprint = median_footprint(&arguments[first]);
  const Run run = step_through(start_traced(&arguments[first]), functions.has_value());
  if (functions) {
    write_functions(run, *functions, functions_file);
  }
  std::cerr << "instructions " << run.instructions << "\nfaults " << footprint.faults
            << "\nresident-kB " << footprint.resident_kilobytes << '\n';
  // As a shell reports a program a signal ended.
  constexpr int kSignalledBase = 128;
  if (WIFSIGNALED(run.status)) {
    return kSignalledBase + WTERMSIG(run.status);
  }
  return WEXITSTATUS(run.status);
}
