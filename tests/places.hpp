// The places a test connects kelvo's standard streams to. Each case of a
// table names its place as a function of a Places, which makes the place for
// that one test, keeps it open while kelvo runs, and afterwards reads back
// what arrived there. Everything it made is gone with it.
#pragma once

#include <fcntl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "process.hpp"

namespace kelvo_test {

class Places {
 public:
  Places() = default;
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;
  Places(Places&&) = delete;
  Places& operator=(Places&&) = delete;
  ~Places() = default;

  Stream pipe();                 // a pipe the harness reads until it closes
  Stream closed();               // no descriptor at all
  Stream null_device();          // /dev/null, open for reading and writing
  Stream full_device();          // /dev/full: every write fails with ENOSPC
  Stream read_only();            // /dev/null opened for reading only: writes fail with EBADF
  Stream broken_pipe();          // a pipe whose reader has gone
  Stream terminal();             // a pseudo-terminal in raw mode
  Stream idle_terminal_input();  // a terminal nobody types into: a read would wait
  // A new regular file holding `contents`, opened with these flags.
  Stream file(std::string_view contents = "", int flags = O_WRONLY | O_TRUNC);
  // An existing file, read back through the same path.
  Stream existing_file(const std::string& path, int flags = O_WRONLY);

  // What reached the last place handed out, once the run that wrote there
  // has finished; nothing if that place keeps nothing (a device, a broken
  // pipe, no descriptor) or was not written to (a terminal for input).
  [[nodiscard]] std::optional<std::string> delivered(const Outcome& outcome);

 private:
  // Hands out a place, with the way to read it back (none: it keeps nothing).
  Stream kept(Stream stream, std::function<std::string(const Outcome&)> read_back);

  std::optional<TemporaryDirectory> directory_;
  std::optional<Terminal> terminal_;
  std::optional<Pipe> pipe_;
  std::function<std::string(const Outcome&)> read_back_;
};

// A table's way of naming a place.
using Place = Stream (*)(Places& places);

}  // namespace kelvo_test
