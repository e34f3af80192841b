// kelvo as it is installed: the install rules, and the manual page.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "binary_tools.hpp"
#include "case_name.hpp"
#include "expected.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

const std::string kManualPage(under_test::kManualPage);

// Installs the build into a fresh staging directory, as a packager would.
class Install : public testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests below can count
  // on an install that exited with 0.
  void SetUp() override {
    if (!under_test::kBuildKnown) {
      GTEST_SKIP() << "no kelvo tree wrote down how it built the kelvo under test, so there are "
                      "no install rules to check";
    }
    // CMake puts DESTDIR in front of the prefix, so files land under the staging directory's usr/,
    // which is where staged() looks. Change the prefix and staged() together.
    Invocation install;
    install.program = under_test::kCMake;
    install.args = {"--install", std::string(under_test::kBuildDir),
                    "--config",  std::string(under_test::kBuildConfig),
                    "--prefix",  "/usr",
                    "--strip"};
    // In place of any DESTDIR the caller exported, which would otherwise win.
    install.environment = environment_with("DESTDIR", staging_.path());
    const Outcome installed = run(install);
    ASSERT_EQ(installed.ending, exited(0)) << installed.out << installed.err;
    // A strip tool that fails is reported here and nowhere else.
    EXPECT_EQ(installed.err, "");
  }

  // Takes a path relative to the prefix: "share/x" becomes "<staging>/usr/share/x".
  [[nodiscard]] std::string staged(std::string_view path) const {
    return staging_.path() + "/usr/" + std::string(path);
  }

 private:
  // GoogleTest makes a new fixture object for each test, so no test sees files another one
  // installed.
  TemporaryDirectory staging_;
};

TEST_F(Install, GivesAWorkingKelvoAndItsManualPage) {
  const Outcome greeted = run(launched(staged(under_test::kInstalledProgram)));
  EXPECT_EQ(greeted.out, greeting());
  EXPECT_EQ(greeted.ending, exited(0));
  // An empty path means there is no installed page to compare; otherwise the two must match byte
  // for byte.
  if (!under_test::kInstalledManual.empty()) {
    EXPECT_EQ(read_file(staged(under_test::kInstalledManual)), read_file(kManualPage));
  }
}

TEST_F(Install, StripsTheBinary) {
  if (under_test::kWindows) {
    GTEST_SKIP() << kReadelfReadsOnlyElf;
  }
  const auto readelf = find_on_path("readelf");
  if (!readelf) {
    GTEST_SKIP() << kNoReadelf;
  }
  Invocation sections;
  sections.program = *readelf;
  sections.args = {"--section-headers", "--wide", staged(under_test::kInstalledProgram)};
  const Outcome listed = run(sections);
  // Checked before the search below, since a readelf that failed and printed nothing would also
  // show no .symtab.
  ASSERT_EQ(listed.ending, exited(0)) << listed.err;
  EXPECT_EQ(listed.out.find(".symtab"), std::string::npos) << listed.out;
}

// One checker of the manual page; package is used just in the skip message, to say what to
// install.
struct Linter {
  std::string name;
  std::string tool;
  std::vector<std::string> args;  // the page's path follows
  std::string package;
};

class ManualPage : public testing::TestWithParam<Linter> {};

TEST_P(ManualPage, RendersWithoutAWarning) {
  const auto tool = find_on_path(GetParam().tool);
  if (!tool) {
    GTEST_SKIP() << GetParam().tool << " is not on PATH: install Debian's " << GetParam().package;
  }
  Invocation lint;
  lint.program = *tool;
  lint.args = GetParam().args;
  lint.args.push_back(kManualPage);
  const Outcome outcome = run(lint);
  // Both streams must be empty because the tools report differently: mandoc -Tlint writes its
  // messages to standard output, groff its warnings to standard error.
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

// With -z groff formats the page but prints none of it, so any output is a complaint.
const auto kLinters = std::to_array<Linter>({
    {"groff", "groff", {"-man", "-ww", "-z"}, "groff-base"},
    {"mandoc", "mandoc", {"-Tlint"}, "mandoc"},
});
INSTANTIATE_TEST_SUITE_P(Linters, ManualPage, testing::ValuesIn(kLinters), CaseName());

}  // namespace
}  // namespace kelvo_test
