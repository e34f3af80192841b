/*
 * Makes the streams a test hands to an Invocation and pairs each with a way to read back what
 * arrived. A factory stores that reader through kept, and delivered calls it after the run, so the
 * Places must outlive both. There is one reader, so asking for another place replaces it.
 */
#include "places.hpp"

#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace kelvo_test {

Stream Places::kept(Stream stream, std::function<std::string(const Outcome&)> read_back) {
  read_back_ = std::move(read_back);
  return stream;
}

Stream Places::pipe() {
  return kept(Captured{}, [](const Outcome& outcome) { return outcome.out; });
}

Stream Places::closed() { return kept(Closed{}, nullptr); }

Stream Places::null_device() { return kept(Path{"/dev/null", O_RDWR}, nullptr); }

Stream Places::full_device() { return kept(Path{"/dev/full", O_WRONLY}, nullptr); }

Stream Places::read_only() { return kept(Path{"/dev/null", O_RDONLY}, nullptr); }

// The read end closes before the run, so a write meets SIGPIPE or EPIPE.
Stream Places::broken_pipe() {
  pipe_ = make_pipe();
  pipe_->read_end.reset();
  return kept(Borrowed{pipe_->write_end.get()}, nullptr);
}

Stream Places::terminal() {
  terminal_ = make_terminal();
  return kept(Borrowed{terminal_->device.get()}, [this](const Outcome&) {
    // Reading ends once no one holds the device open.
    terminal_->device.reset();
    return read_all(terminal_->controller.get());
  });
}

// The controller stays open in terminal_; closing it would hang up the terminal instead of leaving
// a read waiting.
Stream Places::idle_terminal_input() {
  terminal_ = make_terminal();
  return kept(Borrowed{terminal_->device.get()}, nullptr);
}

// The default flags include O_TRUNC, which empties the file again when it is opened for the child;
// pass flags without it to keep the contents.
Stream Places::file(std::string_view contents, int flags) {
  if (!directory_) {
    directory_.emplace();
  }
  const std::string path = directory_->path() + "/file";
  const UniqueFd created = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (::write(created.get(), contents.data(), contents.size()) !=
      static_cast<ssize_t>(contents.size())) {
    throw std::runtime_error("cannot fill " + path);
  }
  return existing_file(path, flags);
}

Stream Places::existing_file(const std::string& path, int flags) {
  return kept(Path{path, flags}, [path](const Outcome&) { return read_file(path); });
}

std::optional<std::string> Places::delivered(const Outcome& outcome) {
  if (!read_back_) {
    return std::nullopt;
  }
  return read_back_(outcome);
}

}  // namespace kelvo_test
