// SIGTERM and SIGINT end the program at once, from any state, without an
// error dialog or a report.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <utility>

#include "cases.hpp"
#include "robustness.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

struct SignalCase : Labelled {
  int sig;
  bool prompt_open;
};

class Signal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signal, EndsProgramQuietly) {
  Twoforms app;
  const Window form2 = press_button1(app.x(), app.pid());
  ASSERT_NE(form2, 0u) << app.log();
  if (GetParam().prompt_open) {
    ASSERT_NE(open_prompt(app.x(), app.pid(), form2), 0u) << app.log();
  }

  ASSERT_TRUE(app.process().signal(GetParam().sig));
  // Every window title seen until the process is gone: an error dialog
  // would show up among them. A window listed with its title can be
  // destroyed before the title is read back; an empty read from a window
  // that no longer exists says nothing about what was shown.
  std::set<std::string> titles;
  poll_until([&] {
    for (Window w : app.viewable_windows()) {
      std::string title = app.x().title(w);
      if (!title.empty() || app.x().exists(w))
        titles.insert(std::move(title));
    }
    return !app.process().alive();
  });
  const auto status = app.process().wait_exit(std::chrono::milliseconds(0));
  ASSERT_TRUE(status) << "still running " << kDeadline.count() << " ms after the signal";
  if (WIFSIGNALED(*status)) {
    EXPECT_EQ(WTERMSIG(*status), GetParam().sig);
    EXPECT_FALSE(WCOREDUMP(*status));
  } else {
    EXPECT_NE(WEXITSTATUS(*status), 0) << "a signal is no normal end";
  }
  for (const auto& t : titles)
    EXPECT_TRUE(t == "Form2" || t == "dd") << "window \"" << t << "\" appeared";
  EXPECT_EQ(app.log(), "");
}

const SignalCase kSignals[] = {
    {"sigterm_form2", SIGTERM, false},
    {"sigterm_prompt", SIGTERM, true},
    {"sigint_form2", SIGINT, false},
    {"sigint_prompt", SIGINT, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Signal, ::testing::ValuesIn(kSignals), by_label);

} // namespace
} // namespace e2e
