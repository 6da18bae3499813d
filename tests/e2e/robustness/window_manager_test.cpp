// The window manager dies and comes back, or never was: the program's
// windows stay, keep their sizes and still work.
#include <csignal>
#include <gtest/gtest.h>

#include <optional>

#include "poll.hpp"
#include "robustness.hpp"

namespace e2e {
namespace {

class WindowManager : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()); }

  // The prompt goes with Escape once it has the keyboard.
  void expect_escape_dismisses(Window dialog, Window form2) {
    ASSERT_TRUE(poll_until([&] { return has_keyboard(dialog); })) << "prompt never got the focus";
    x_->key("Escape");
    EXPECT_TRUE(poll_until([&] { return !x_->exists(dialog) || !x_->viewable(dialog); }))
        << "Escape did not close the prompt";
    ASSERT_TRUE(x_->ping(form2)) << "program stopped answering";
    EXPECT_EQ(x_->viewable_windows(program_.pid()), std::vector<Window>{form2});
  }

  // The X input focus is in w (the toolkit focuses a child of its window).
  // _NET_ACTIVE_WINDOW is no proof: a dead window manager leaves it behind.
  bool has_keyboard(Window w) {
    Window focus = 0;
    int revert;
    XGetInputFocus(x_->display(), &focus, &revert);
    while (focus != None && focus != PointerRoot && focus != x_->root()) {
      if (focus == w)
        return true;
      Window root, parent, *children = nullptr;
      unsigned n;
      if (!XQueryTree(x_->display(), focus, &root, &parent, &children, &n))
        return false;
      if (children)
        XFree(children);
      focus = parent;
    }
    return false;
  }

  // The window manager is done with every window the program withdrew: it clears WM_STATE
  // after dropping the window from its save-set. Button1 shows Form2 before it hides Form1,
  // so Form2 can be up while the window manager has yet to see Form1 go; killed then, it
  // leaves Form1 in its save-set and the server maps Form1 again.
  bool withdrawals_handled() {
    for (Window w : x_->client_windows(program_.pid())) {
      const std::vector<long> state = x_->longs(w, "WM_STATE");
      if (x_->unmapped(w) && !state.empty() && state.front() != WithdrawnState)
        return false;
    }
    return true;
  }

  void restart_window_manager() {
    ASSERT_TRUE(poll_until([&] { return withdrawals_handled(); }))
        << "the window manager never let go of a withdrawn window";
    display_.kill_window_manager();
    ASSERT_TRUE(display_.start_window_manager()) << "openbox did not come back";
  }

  PrivateDisplay display_{true};
  Process program_{TWOFORMS_BINARY, kReported};
  std::optional<X11> x_{std::in_place};
};

TEST_F(WindowManager, RestartWithForm2Shown) {
  const Window form2 = press_button1(*x_, program_.pid());
  ASSERT_NE(form2, 0u);
  restart_window_manager();
  // Managed again: framed by the new window manager.
  ASSERT_TRUE(poll_until([&] { return x_->framed(form2); }));
  ASSERT_TRUE(x_->ping(form2));
  EXPECT_TRUE(x_->viewable(form2));
  EXPECT_EQ(x_->client_rect(form2).size(), kForm2Size);
  EXPECT_EQ(x_->viewable_windows(program_.pid()), std::vector<Window>{form2}) << "Form1 came back";

  const Window dialog = open_prompt(*x_, program_.pid(), form2);
  ASSERT_NE(dialog, 0u) << "SpeedButton1 no longer opens the prompt";
  expect_escape_dismisses(dialog, form2);
}

TEST_F(WindowManager, RestartWithPromptOpen) {
  const Window form2 = press_button1(*x_, program_.pid());
  ASSERT_NE(form2, 0u);
  const Window dialog = open_prompt(*x_, program_.pid(), form2);
  ASSERT_NE(dialog, 0u);
  const Rect before = x_->client_rect(dialog);
  restart_window_manager();
  // A click reaches the new window manager once it has framed and shown the prompt.
  ASSERT_TRUE(poll_until([&] { return x_->framed(dialog) && x_->framed(form2); }));
  ASSERT_TRUE(x_->ping(dialog));
  EXPECT_TRUE(x_->viewable(dialog));
  EXPECT_TRUE(x_->viewable(form2));
  EXPECT_EQ(x_->client_rect(dialog).size(), before.size());
  EXPECT_EQ(x_->client_rect(form2).size(), kForm2Size);
  // The new window manager gives no window the focus; a click on the prompt does.
  x_->click_in(dialog, 2, 2);
  // Still modal: the speed button under it opens nothing more.
  x_->click_center(form2, kSpeedButton1);
  ASSERT_TRUE(x_->ping(dialog));
  EXPECT_EQ(x_->dialogs(program_.pid()), std::vector<Window>{dialog});
  expect_escape_dismisses(dialog, form2);
  // And the speed button works again afterwards.
  const Window again = open_prompt(*x_, program_.pid(), form2);
  ASSERT_NE(again, 0u);
  expect_escape_dismisses(again, form2);
}

TEST_F(WindowManager, WorksWithoutAny) {
  // The fixture's program goes first: when the server drops the dead window manager, it puts
  // that program's windows back on the root window, above anything mapped meanwhile.
  program_.signal(SIGKILL);
  program_.wait_exit(std::chrono::seconds(10));
  display_.kill_window_manager();
  Process bare(TWOFORMS_BINARY, kReported); // started with no window manager at all
  const Window form2 = press_button1(*x_, bare.pid());
  ASSERT_NE(form2, 0u) << "Button1 click did not show Form2";
  EXPECT_EQ(x_->client_rect(form2).size(), kForm2Size);
  EXPECT_EQ(x_->viewable_windows(bare.pid()), std::vector<Window>{form2});
  const Window dialog = open_prompt(*x_, bare.pid(), form2);
  ASSERT_NE(dialog, 0u) << "SpeedButton1 did not open the prompt";
  // Without a window manager nobody sets the active window; the keyboard
  // focus is the X server's own.
  x_->key("Escape");
  EXPECT_TRUE(poll_until([&] { return !x_->exists(dialog) || !x_->viewable(dialog); }))
      << "Escape did not close the prompt";
  ASSERT_TRUE(x_->ping(form2));
  EXPECT_EQ(x_->viewable_windows(bare.pid()), std::vector<Window>{form2});
}

} // namespace
} // namespace e2e
