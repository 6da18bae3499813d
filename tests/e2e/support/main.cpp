// The entry point of every end-to-end test program.
#include <gtest/gtest.h>

#include "process.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  e2e::add_output_on_failure_listener();
  return RUN_ALL_TESTS();
}
