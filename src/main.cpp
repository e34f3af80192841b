#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int /*argc*/, char* /*argv*/[], char* /*envp*/[]) {
  // Whatever errno start-up left behind must not be blamed on our write.
  errno = 0;

  // std::endl flushes, so the whole line reaches the system in one write
  // and any error it meets is known before we decide the exit status.
  std::cout << "Kelvo komputerze!" << std::endl;
  if (std::cout) {
    return EXIT_SUCCESS;
  }

  const int write_error = errno;
  std::string diagnostic = "kelvo: write error";
  if (write_error != 0) {
    diagnostic += ": ";
    diagnostic += std::strerror(write_error);
  }
  diagnostic += '\n';
  // One insertion into unbuffered std::cerr is one write, so the line
  // cannot be split by another process writing to the same place.
  std::cerr << diagnostic;
  return EXIT_FAILURE;
}
