// The tools that read kelvo's binary, and what a test that needs one says
// where it cannot have it.
#pragma once

#include <string_view>

namespace kelvo_test {

inline constexpr std::string_view kReadelfReadsOnlyElf =
    "readelf reads ELF, and kelvo.exe is a PE file";
inline constexpr std::string_view kNoReadelf = "readelf is not on PATH: install Debian's binutils";

}  // namespace kelvo_test
