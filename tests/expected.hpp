// What kelvo is expected to write, on the platform it was built for.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "under_test.hpp"

namespace kelvo_test {

// Text-mode output on Windows turns each newline into CR LF.
inline std::string line(const std::string& text) {
  return text + (under_test::kWindows ? "\r\n" : "\n");
}

inline std::string greeting() { return line("Kelvo komputerze!"); }

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and
// its C runtime reports that as EINVAL.
inline const int kBrokenPipeError = under_test::kWindows ? EINVAL : EPIPE;

inline std::string diagnostic_for(int error) {
  return line(std::string("kelvo: write error: ") + std::strerror(error));
}

}  // namespace kelvo_test
