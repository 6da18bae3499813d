// Start-up under a low limit on open file descriptors: the program raises the
// limit when the hard limit allows; when it cannot reach its dialog within
// the limit, it says so in one line on stderr and ends with status 1. Never a
// signal, never a hang.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>

#include "cases.hpp"
#include "poll.hpp"
#include "robustness.hpp"

namespace e2e {
namespace {

enum class Expect { Runs, Refused };

struct LimitCase : Labelled {
  const char *soft, *hard; // as prlimit takes them
  Expect expect;
  long soft_then; // the soft limit the program runs with
};

// How p ended, or that it runs, with what it wrote to stderr.
std::string describe(Process& p) {
  return describe_status(p.wait_exit(std::chrono::milliseconds(0))) + ", stderr: \"" +
         p.stderr_text() + "\"";
}

// The soft limit on open files of a running process.
std::optional<long> soft_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.rfind("Max open files", 0) == 0)
      return std::stol(line.substr(std::string("Max open files").size()));
  return std::nullopt;
}

class DescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, RunsNormallyOrReportsItAndEnds) {
  const LimitCase& limit = GetParam();
#ifdef TWOFORMS_SANITIZE
  // The sanitizers' runtime opens descriptors of its own before main.
  if (std::string(limit.soft) == "5")
    GTEST_SKIP() << "too few descriptors for the sanitizers' runtime";
#endif
  X11 x;
  Process p("/usr/bin/prlimit", {.args = {std::string("--nofile=") + limit.soft + ":" + limit.hard,
                                          "--", TWOFORMS_BINARY},
                                 .unset_env = {},
                                 .set_env = {},
                                 .stderr_on_failure = true});

  Window form1 = 0;
  poll_until([&] { return !p.alive() || (form1 = viewable_titled(x, p.pid(), "Form1")) != 0; },
             kStartDeadline);
  if (limit.expect == Expect::Refused) {
    const auto status = p.wait_exit(kStartDeadline);
    const std::string err = p.stderr_text();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(p);
    EXPECT_EQ(err.find("twoforms: exception platform::EResourceLimitError: "), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    return;
  }

  ASSERT_NE(form1, 0u) << describe(p);
  EXPECT_EQ(soft_limit(p.pid()), limit.soft_then);
  const Window form2 = press_button1(x, p.pid());
  ASSERT_NE(form2, 0u) << describe(p);
  // The dialog twice: whatever it opens the first time stays open or is closed again.
  for (int round = 0; round < 2; ++round) {
    const Window dialog = open_prompt(x, p.pid(), form2);
    ASSERT_NE(dialog, 0u) << "round " << round << ": " << describe(p);
    std::cout << limit.label << ": " << fd_count(p.pid()).value_or(-1)
              << " descriptors open with the dialog\n";
    x.key("Escape");
    EXPECT_TRUE(poll_until([&] { return !x.viewable(dialog) || !p.alive(); }));
    ASSERT_TRUE(x.ping(form2)) << describe(p);
  }
  EXPECT_TRUE(p.alive());
  EXPECT_EQ(p.stderr_text(), "");
}

// Each row sets both limits for the program; where the hard one allows, a low
// soft one is raised to 64 at least.
const LimitCase kLimits[] = {
    {"soft_5_hard_5", "5", "5", Expect::Refused, 5},
    {"soft_6_hard_6", "6", "6", Expect::Refused, 6},
    {"soft_8_hard_8", "8", "8", Expect::Refused, 8},
    {"soft_12_hard_12", "12", "12", Expect::Refused, 12},
    {"soft_6_hard_12", "6", "12", Expect::Refused, 12},
    {"soft_32_hard_32", "32", "32", Expect::Runs, 32},
    {"soft_64_hard_64", "64", "64", Expect::Runs, 64},
    {"soft_6_hard_64", "6", "64", Expect::Runs, 64},
    {"soft_6_hard_4096", "6", "4096", Expect::Runs, 1024},
};

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit, ::testing::ValuesIn(kLimits), by_label);

} // namespace
} // namespace e2e
