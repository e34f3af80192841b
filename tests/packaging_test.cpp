// kelvo as it is installed: the install rules, and the manual page.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "process.hpp"
#include "under_test.hpp"

namespace kelvo_test {
namespace {

// Found by argument-dependent lookup, so GoogleTest names cases in listings.
using kelvo_test::PrintTo;

const std::string kManualPage = KELVO_MANUAL_PAGE;

// Installs the build into a fresh staging directory, as a packager would.
class Install : public testing::Test {
 protected:
  void SetUp() override {
    if (!under_test::kBuiltHere) {
      GTEST_SKIP() << "the kelvo under test was built elsewhere: this tree's install rules are "
                      "checked where its own kelvo is";
    }
    Invocation install;
    install.program = KELVO_CMAKE_COMMAND;
    install.args = {"--install", KELVO_BUILD_DIR, "--config", KELVO_CONFIG,
                    "--prefix",  "/usr",          "--strip"};
    // In place of any DESTDIR the caller exported, which would otherwise win.
    install.environment = environment_with("DESTDIR", staging_.path());
    const Outcome installed = run(install);
    ASSERT_EQ(installed.ending, exited(0)) << installed.out << installed.err;
    // A strip tool that fails is reported here and nowhere else.
    EXPECT_EQ(installed.err, "");
  }

  [[nodiscard]] std::string staged(const std::string& path) const { return staging_.path() + path; }

 private:
  TemporaryDirectory staging_;
};

TEST_F(Install, GivesAWorkingKelvoAndItsManualPage) {
  Invocation greet;
  greet.program = staged("/usr/bin/kelvo");
  const Outcome greeted = run(greet);
  EXPECT_EQ(greeted.out, "Kelvo komputerze!\n");
  EXPECT_EQ(greeted.ending, exited(0));
  EXPECT_EQ(read_file(staged("/usr/share/man/man1/kelvo.1")), read_file(kManualPage));
}

TEST_F(Install, StripsTheBinary) {
  const auto readelf = find_on_path("readelf");
  if (!readelf) {
    GTEST_SKIP() << "readelf is not on PATH: install Debian's binutils";
  }
  Invocation sections;
  sections.program = *readelf;
  sections.args = {"--section-headers", "--wide", staged("/usr/bin/kelvo")};
  const Outcome listed = run(sections);
  ASSERT_EQ(listed.ending, exited(0)) << listed.err;
  EXPECT_EQ(listed.out.find(".symtab"), std::string::npos) << listed.out;
}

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
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, exited(0));
}

const auto kLinters = std::to_array<Linter>({
    {"groff", "groff", {"-man", "-ww", "-z"}, "groff-base"},
    {"mandoc", "mandoc", {"-Tlint"}, "mandoc"},
});
INSTANTIATE_TEST_SUITE_P(Linters, ManualPage, testing::ValuesIn(kLinters), CaseName());

}  // namespace
}  // namespace kelvo_test
