#pragma once

#include <memory>
#include <string>
#include <vector>

#include "a11y.hpp"
#include "poll.hpp"
#include "process.hpp"
#include "walk.hpp"
#include "x11.hpp"

namespace e2e {

// Why a window of the program may not have shown, for a wait's failure message: whether it
// still runs, its windows (X11), the text of any error dialog it shows (AT-SPI), and its
// standard error when this test program started it.
std::string describe_program(X11& x, pid_t pid);

// One running twoforms on the private display, plus the views the tests use
// to look at it: X11 for what the window manager sees, AT-SPI for widgets.
class Twoforms {
public:
  explicit Twoforms(std::vector<std::string> args = {});
  // With extra environment for the program (scale, theme, backend), added or replaced.
  Twoforms(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> set_env,
           std::vector<std::string> unset_env = {});

  Process& process() { return *process_; }
  X11& x() { return x_; }
  pid_t pid() const { return process_->pid(); }

  // The single X window with this title once it is viewable, else 0 and a failure that says
  // why (describe_program). The first window waits with kStartDeadline.
  Window wait_viewable(const std::string& title, std::chrono::milliseconds deadline = kDeadline);
  std::vector<Window> windows(const std::string& title) { return x_.windows_titled(pid(), title); }
  std::vector<Window> viewable_windows() { return x_.viewable_windows(pid()); }
  // The single dialog transient for parent once it is viewable, else 0 and a failure.
  Window wait_dialog(Window parent);

  // The AT-SPI application (found lazily, once registered).
  AtspiAccessible* app();
  Acc window_acc(const std::string& title) { return a11y::showing_window(app(), title); }
  Acc dialog_acc(const std::string& title) { return a11y::showing_dialog(app(), title); }
  // A widget named `name` inside the showing window `title`.
  Acc widget(const std::string& title, const std::string& name,
             std::initializer_list<AtspiRole> roles = {});
  // Position of a widget relative to the client area of an X window.
  std::optional<Rect> rect_in(Window w, AtspiAccessible* widget);
  void click_center(AtspiAccessible* widget, int count = 1);

  // True once the program has handled all input sent to it so far.
  bool settle();

  // Polls until the process sleeps, then checks it keeps burning (almost) no
  // CPU over a short span. Returns a description of what was wrong, or "".
  std::string idle_problem();

  // stderr so far. A failed test prints it anyway (see process.hpp).
  std::string log() const { return process_->stderr_text(); }

private:
  X11 x_;
  std::unique_ptr<Process> process_;
  Acc app_;
};

} // namespace e2e
