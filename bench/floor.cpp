// The floor for kelvo's start-up on this platform: a program whose only work
// is one write(2) of the same line, with no stream library to set up.
#include <unistd.h>

#include <string_view>

int main() {
  constexpr std::string_view kLine = "Kelvo komputerze!\n";
  const ssize_t written = ::write(STDOUT_FILENO, kLine.data(), kLine.size());
  return written == static_cast<ssize_t>(kLine.size()) ? 0 : 1;
}
