// A test whose window never shows says why: a wait that fails reports the program's error
// dialog and its standard error. Checked on a program whose Form1 fails to build.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "cases.hpp"
#include "poll.hpp"
#include "robustness.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

struct FailureCase : Labelled {
  const char* mode;              // the failing program's argument
  std::vector<std::string> said; // what the wait's failure message must hold
};

class FailureReport : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureReport, WaitForAWindowThatNeverShowsSaysWhy) {
  const FailureCase& row = GetParam();
  X11 x;
  // As for twoforms itself: AT-SPI over the bus, not over a private socket.
  Process program(FAILING_PROGRAM, {.args = {row.mode},
                                    .unset_env = {},
                                    .set_env = {{"XDG_RUNTIME_DIR", "/dev/null/no-peer-to-peer"}},
                                    .stderr_on_failure = true});
  ASSERT_TRUE(poll_until(
      [&] {
        return !program.alive() || !a11y::alert_texts(a11y::find_app(program.pid()).get()).empty();
      },
      kStartDeadline))
      << "the program neither ended nor showed its error";

  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    wait_form1(x, program.pid(), std::chrono::milliseconds(500));
  }
  ASSERT_EQ(failures.size(), 1) << "the wait for Form1 did not fail once";
  const std::string message = failures.GetTestPartResult(0).message();
  for (const std::string& said : row.said)
    EXPECT_NE(message.find(said), std::string::npos) << "missing: " << said << "\nin: " << message;
}

const FailureCase kFailures[] = {
    {"error_dialog",
     "error_dialog",
     {"no single viewable Form1 showed", "still running", "\"e2e_failing_program\" (dialog)",
      "\nerror dialog ", ": Form1.Button1.OnClick: no published method \"Button1Klick\"",
      "its stderr: (empty)"}},
    {"start_failure",
     "start_failure",
     {"no single viewable Form1 showed", "exit status 1", "its windows: none",
      "its stderr:\ne2e_failing_program: exception platform::EWindowDefinitionError: "
      "Form1.Button1.OnClick: no published method \"Button1Klick\""}},
};

INSTANTIATE_TEST_SUITE_P(Programs, FailureReport, ::testing::ValuesIn(kFailures), by_label);

} // namespace
} // namespace e2e
