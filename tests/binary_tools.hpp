// The tools that read kelvo's binary (binutils' readelf and objdump), and
// what a test that needs one says where it cannot have it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace kelvo_test {

inline constexpr std::string_view kReadelfReadsOnlyElf =
    "readelf reads ELF, and kelvo.exe is a PE file";
inline constexpr std::string_view kNoReadelf = "readelf is not on PATH: install Debian's binutils";

// A binutils program for one kind of file, and the Debian package it is in.
struct BinaryTool {
  std::string_view program;
  std::string_view package;
};
inline constexpr BinaryTool kX86ElfObjdump{"x86_64-linux-gnu-objdump", "binutils-x86-64-linux-gnu"};
inline constexpr BinaryTool kArm64ElfObjdump{"aarch64-linux-gnu-objdump",
                                             "binutils-aarch64-linux-gnu"};
inline constexpr BinaryTool kPeObjdump{"x86_64-w64-mingw32-objdump", "binutils-mingw-w64-x86-64"};

// Why a test that needs this tool skips where it is missing.
std::string missing(const BinaryTool& tool);

// What the tool prints of the kelvo under test with these options, or
// nothing if the tool is not on PATH.
std::optional<Outcome> run_on_kelvo(const BinaryTool& tool, std::vector<std::string> options);

// What readelf prints of the kelvo under test with these options (wide), or
// nothing if there is no readelf.
std::optional<Outcome> readelf_of_kelvo(std::vector<std::string> options);

// Why the checks of what its build says of kelvo's link cannot apply, where
// they cannot.
std::optional<std::string> link_unknown();

}  // namespace kelvo_test
