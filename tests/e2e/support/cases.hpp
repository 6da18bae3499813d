#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace e2e {

// A row of a table of cases. Its label names the test instantiated from it and
// stands for it in failure messages.
struct Labelled {
  const char* label;
};

template <std::derived_from<Labelled> Case> void PrintTo(const Case& row, std::ostream* os) {
  *os << row.label;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: each test after its row's label.
inline constexpr auto by_label = [](const auto& info) { return std::string(info.param.label); };

} // namespace e2e
