// The X server dies under the running program: it must end at once with its
// own report and a failure status, whatever window or prompt is up.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <optional>

#include "cases.hpp"
#include "poll.hpp"
#include "robustness.hpp"

namespace e2e {
namespace {

struct LossCase : Labelled {
  // Brings the program to the state in which the server dies; false if it could not.
  std::function<bool(X11&, pid_t)> reach;
};

class ServerDies : public ::testing::TestWithParam<LossCase> {};

TEST_P(ServerDies, ProgramReportsAndExits) {
  for (bool with_wm : {true, false}) {
    SCOPED_TRACE(with_wm ? "with window manager" : "without window manager");
    PrivateDisplay display(with_wm);
    ASSERT_TRUE(display.ok());
    Process p(TWOFORMS_BINARY, kReported);
    {
      X11 x; // closed before the server goes, or Xlib would end this test
      ASSERT_TRUE(GetParam().reach(x, p.pid())) << p.stderr_text();
    }
    display.kill_server();
    const auto status = p.wait_exit(kDeadline);
    ASSERT_TRUE(status) << "still running " << kDeadline.count() << " ms after the server died";
    ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status) << "\n"
                                    << p.stderr_text();
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stderr_text(), "twoforms: exception platform::EDisplayError: lost the connection "
                               "to display \"" +
                                   display.name() + "\"\n");
  }
}

const LossCase kLosses[] = {
    {"form1_shown", [](X11& x, pid_t pid) { return wait_form1(x, pid) != 0; }},
    {"form2_shown", [](X11& x, pid_t pid) { return press_button1(x, pid) != 0; }},
    {"prompt_open",
     [](X11& x, pid_t pid) {
       Window form2 = press_button1(x, pid);
       return form2 && open_prompt(x, pid, form2) != 0;
     }},
    {"prompt_with_text",
     [](X11& x, pid_t pid) {
       Window form2 = press_button1(x, pid);
       Window dialog = form2 ? open_prompt(x, pid, form2) : 0;
       if (!dialog)
         return false;
       x.type("half typed");
       return x.ping(dialog);
     }},
};

INSTANTIATE_TEST_SUITE_P(While, ServerDies, ::testing::ValuesIn(kLosses), by_label);

} // namespace
} // namespace e2e
