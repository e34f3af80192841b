#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "standard_output.hpp"

namespace {

void report_write_error(int error) {
  std::string diagnostic = "kelvo: write error";
  if (error != 0) {
    diagnostic += ": ";
    diagnostic += std::strerror(error);
  }
  diagnostic += '\n';
  // One insertion into unbuffered std::cerr is one write, so the line
  // cannot be split by another process writing to the same place.
  std::cerr << diagnostic;
}

}  // namespace

int main(int /*argc*/, char* /*argv*/[], char* /*envp*/[]) {
  // Whatever errno start-up left behind must not be blamed on our write.
  errno = 0;

  // std::endl flushes, so the whole line reaches the system in one write
  // and any error it meets is known before we decide the exit status.
  // NOLINTNEXTLINE(performance-avoid-endl): that flush is the point.
  std::cout << "Kelvo komputerze!" << std::endl;
  // Some storage (NFS, FUSE) takes the write and reports its failure only
  // when the file is closed. Closing the descriptor, not the stream, leaves
  // the runtime's flush at exit nothing to write.
  if (std::cout && kelvo::close_standard_output()) {
    return EXIT_SUCCESS;
  }
  report_write_error(errno);
  return EXIT_FAILURE;
}
