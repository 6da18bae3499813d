#pragma once

#include <string>

namespace e2e {

// The program the tests start: $TWOFORMS_PROGRAM when set (an installed twoforms, as the
// package's autopkgtest runs them), else the one this build made.
const std::string& program_under_test();

} // namespace e2e

#define TWOFORMS_BINARY (::e2e::program_under_test())
