// Without any display the program must fail with its own error report, not
// die inside the toolkit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "cases.hpp"
#include "poll.hpp"
#include "process.hpp"

namespace e2e {
namespace {

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size()))
    ++n;
  return n;
}

struct NoDisplayCase : Labelled {
  std::vector<std::string> args;
};

class WithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(WithoutDisplay, ReportsDisplayErrorAndExitsWithStatus1) {
  SpawnOptions options;
  options.args = GetParam().args;
  options.stderr_on_failure = true;
  // Also drop what could lead to a display by other means.
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "GDK_BACKEND"};
  Process p(TWOFORMS_BINARY, options);
  const auto status = p.wait_exit(kStartDeadline);
  ASSERT_TRUE(status) << "still running without a display";
  const std::string err = p.stderr_text();
  ASSERT_TRUE(WIFEXITED(*status)) << describe_status(status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
  EXPECT_EQ(count(err, "EDisplayError"), 1u) << "want exactly one report naming the error:\n"
                                             << err;
  // The report carries a message besides the class name.
  const auto at = err.find("EDisplayError");
  if (at != std::string::npos) {
    const auto line_end = err.find('\n', at);
    const std::string rest = err.substr(at + 13, line_end - at - 13);
    EXPECT_NE(rest.find_first_not_of(" :.-\t"), std::string::npos) << "no message: " << err;
  }
  EXPECT_EQ(p.stdout_text(), "");
}

const NoDisplayCase kCases[] = {
    {"no_args", {}},
    // Ignored like any argument; a display number nobody uses, to stay off real ones.
    {"display_argument", {"--display=:999"}},
    {"junk", {"--help", "junk"}},
};

INSTANTIATE_TEST_SUITE_P(Arguments, WithoutDisplay, ::testing::ValuesIn(kCases), by_label);

} // namespace
} // namespace e2e
