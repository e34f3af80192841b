// Tables of cases: how GoogleTest names and prints each case, and the
// fixture for a table some of whose cases mean nothing under wine.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

#include "under_test.hpp"

namespace kelvo_test {

// Names each case of a parameterized table after the case's own name field.
struct CaseName {
  template <class TestParamInfo>
  std::string operator()(const TestParamInfo& param_info) const {
    return param_info.param.name;
  }
};

// A case of a table: anything with a name.
template <class Case>
concept NamedCase = requires(const Case& test_case) {
  { test_case.name } -> std::convertible_to<std::string>;
};

// Prints a case as its name, so test listings stay readable.
template <NamedCase Case>
void PrintTo(const Case& test_case, std::ostream* out) {
  *out << test_case.name;
}

// Each test file's cases live in its unnamed namespace, this same one, where
// argument-dependent lookup finds PrintTo through this declaration.
namespace {  // NOLINT(cert-dcl59-cpp): it must be the test files' own unnamed namespace
using kelvo_test::PrintTo;
}  // namespace

// A case that may not mean anything under wine: its not_under_wine says why,
// if so.
template <class Case>
concept WineSensitiveCase = NamedCase<Case> && requires(const Case& test_case) {
  { test_case.not_under_wine } -> std::convertible_to<std::string_view>;
};

// A table whose cases that mean nothing under wine are skipped there,
// saying why.
template <WineSensitiveCase Case>
class CasesSkippedUnderWine : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (under_test::kWindows && !this->GetParam().not_under_wine.empty()) {
      GTEST_SKIP() << this->GetParam().not_under_wine;
    }
  }
};

}  // namespace kelvo_test
