#pragma once

#include <concepts>
#include <ostream>
#include <string>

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

}  // namespace kelvo_test
