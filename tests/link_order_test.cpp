// kelvo's start-up order: the list lld links a static kelvo by must name
// what a run executes. A new compiler, C library or CPU path runs functions
// the list lacks, which then land far from the rest and cost page faults;
// this test names them, so the list is made again (bench/link-order.sh).
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

// A few may differ from run to run (a CPU feature, the environment).
constexpr std::size_t kToleratedMissing = 5;

// The functions the list names: its lines but blank ones and comments.
std::vector<std::string> listed_functions(const std::string& list) {
  std::vector<std::string> functions = lines_of(list);
  std::erase_if(functions,
                [](const std::string& line) { return line.empty() || line.front() == '#'; });
  return functions;
}

TEST(LinkOrder, ListsTheFunctionsARunExecutes) {
  if (!under_test::kLinkedInOrder) {
    GTEST_SKIP() << "this kelvo is not linked in start-up order (no lld, or not static)";
  }
  if (kelvo_has_launcher()) {
    GTEST_SKIP() << "kelvo runs under an emulator here, which the probe would trace instead";
  }
  if (under_test::kProbe.empty()) {
    GTEST_SKIP() << "no probe was built for this machine";
  }
  const TemporaryDirectory scratch;
  const std::string executed_file = scratch.path() + "/executed";
  Invocation probe;
  probe.program = under_test::kProbe;
  probe.args = {"--functions", executed_file, kelvo_path()};
  const Outcome traced = run(probe);
  if (traced.err.find("Operation not permitted") != std::string::npos) {
    GTEST_SKIP() << "ptrace is not permitted here: " << traced.err;
  }
  if (traced.err.find("has no symbol table") != std::string::npos) {
    GTEST_SKIP() << "the kelvo under test is stripped, so its functions have no names";
  }
  ASSERT_EQ(traced.ending, exited(0)) << traced.err;

  const std::vector<std::string> listed =
      listed_functions(read_file(std::string(under_test::kLinkOrderFile)));
  const std::set<std::string> in_list(listed.begin(), listed.end());
  std::vector<std::string> missing;
  const std::vector<std::string> executed = lines_of(read_file(executed_file));
  // A line names a function by all its aliases; the list needs one of them.
  for (const std::string& function : executed) {
    std::istringstream aliases(function);
    bool listed_under_an_alias = false;
    for (std::string alias; aliases >> alias;) {
      listed_under_an_alias = listed_under_an_alias || in_list.contains(alias);
    }
    if (!listed_under_an_alias) {
      missing.push_back(function);
    }
  }
  std::ostringstream names;
  for (const std::string& function : missing) {
    names << "\n  " << function;
  }
  EXPECT_LE(missing.size(), kToleratedMissing)
      << missing.size() << " of the " << executed.size() << " functions a run executed are not in "
      << under_test::kLinkOrderFile << "; run bench/link-order.sh to make it again:" << names.str();
}

}  // namespace
}  // namespace kelvo_test
