// The one call kelvo makes beneath the C++ library: closing the descriptor
// of standard output, which POSIX and the Windows C runtime name differently.
#pragma once

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelvo {

// Returns false, with errno saying why, if the close reports an error.
// Never retried: Linux releases the descriptor even when close fails.
inline bool close_standard_output() noexcept {
#if defined(_WIN32)
  return ::_close(1) == 0;
#else
  return ::close(STDOUT_FILENO) == 0;
#endif
}

}  // namespace kelvo
