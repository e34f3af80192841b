// The kernel's limit: the line written and the process ended by two system
// calls, with no C library, no start files and no stack set up beyond the
// kernel's. Nothing that runs on Linux can start in less.
#include <cstddef>

namespace {
constexpr const char* kLine = "Kelvo komputerze!\n";
constexpr std::size_t kLength = 18;
#if defined(__x86_64__)
constexpr long kWrite = 1;
constexpr long kExitGroup = 231;
#elif defined(__aarch64__)
constexpr long kWrite = 64;
constexpr long kExitGroup = 94;
#endif
}  // namespace

extern "C" [[noreturn]] void _start() {  // NOLINT(bugprone-reserved-identifier): the entry point
#if defined(__x86_64__)
  long result = kWrite;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(1), "S"(kLine), "d"(kLength)
               : "rcx", "r11", "memory");
  asm volatile("syscall" : : "a"(kExitGroup), "D"(0) : "rcx", "r11", "memory");
#elif defined(__aarch64__)
  register long x0 asm("x0") = 1;
  register const char* x1 asm("x1") = kLine;
  register std::size_t x2 asm("x2") = kLength;
  register long x8 asm("x8") = kWrite;
  asm volatile("svc 0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x8) : "memory");
  x0 = 0;
  x8 = kExitGroup;
  asm volatile("svc 0" : : "r"(x0), "r"(x8) : "memory");
#else
#error "the raw program knows the system calls of x86-64 and arm64 only"
#endif
  __builtin_unreachable();
}
