/*
 * Picks the path at the first call and keeps it, so later changes to TWOFORMS_PROGRAM have no
 * effect; empty counts as unset.
 */
#include "program.hpp"

#include <cstdlib>

#ifndef TWOFORMS_BUILD_BINARY
#error "TWOFORMS_BUILD_BINARY must name the program this build made"
#endif

namespace e2e {

const std::string& program_under_test() {
  static const std::string path = [] {
    const char* chosen = std::getenv("TWOFORMS_PROGRAM");
    return std::string(chosen && *chosen ? chosen : TWOFORMS_BUILD_BINARY);
  }();
  return path;
}

} // namespace e2e
