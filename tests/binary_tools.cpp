/*
 * Looks a binutils program up on PATH and runs it on the kelvo under test, so that an absent tool
 * gives an empty result, not a failed run.
 */
#include "binary_tools.hpp"

#include <utility>

#include "under_test.hpp"

namespace kelvo_test {

std::string missing(const BinaryTool& tool) {
  return std::string(tool.program) + " is not on PATH: install Debian's " +
         std::string(tool.package);
}

std::optional<Outcome> run_on_kelvo(const BinaryTool& tool, std::vector<std::string> options) {
  const auto program = find_on_path(std::string(tool.program));
  if (!program) {
    return std::nullopt;
  }
  Invocation invocation;
  invocation.program = *program;
  invocation.args = std::move(options);
  invocation.args.push_back(kelvo_path());
  return run(invocation);
}

std::optional<Outcome> readelf_of_kelvo(std::vector<std::string> options) {
  // Options {"-d"} become -d --wide, then kelvo's path, which run_on_kelvo puts last.
  options.emplace_back("--wide");
  return run_on_kelvo({"readelf", "binutils"}, std::move(options));
}

std::optional<std::string> link_unknown() {
  // Tested before the platform, so an unrecorded build is the reason given even on Windows. Here
  // an empty result means the checks do apply.
  if (!under_test::kBuildKnown) {
    return "no kelvo tree wrote down how it built the kelvo under test";
  }
  if (under_test::kWindows) {
    return std::string(kReadelfReadsOnlyElf);
  }
  return std::nullopt;
}

}  // namespace kelvo_test
