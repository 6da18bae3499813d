// gtest before Xlib, whose macros (None, Bool) its names would meet.
#include <gtest/gtest.h>

#include "walk.hpp"

#include "layout.hpp"
#include "poll.hpp"
#include "twoforms.hpp"

namespace e2e {

namespace {

// Position and size both grow, so the centre that gets clicked moves too: 10,20 sized 75x25 at
// scale 2 becomes 20,40 sized 150x50.
Rect scaled(const Rect& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// The window once `find` gives it and it answers a ping, else 0 and a failure that says why.
template <class Find>
Window answering(X11& x, pid_t pid, const std::string& what, Find find,
                 std::chrono::milliseconds deadline = kDeadline) {
  Window w = 0;
  // When this is null, only the window or the deadline ends the wait below.
  Process* process = find_process(pid);
  // The poll also stops when the process has ended, so its result is not used: w alone tells
  // whether the window came.
  poll_until([&] { return (w = find()) != 0 || (process != nullptr && !process->alive()); },
             deadline);
  if (w && x.ping(w))
    return w;
  // A nonzero w here means that the ping failed.
  ADD_FAILURE() << (w ? what + " showed but does not answer" : "no " + what + " showed") << "\n"
                << describe_program(x, pid);
  return 0;
}

} // namespace

Window viewable_titled(X11& x, pid_t pid, const std::string& title) {
  // Two matches also give 0, so a caller that polls keeps waiting until just one is left.
  return single(
      x.client_windows(pid, [&](Window w) { return x.title(w) == title && x.viewable(w); }));
}

Window wait_form1(X11& x, pid_t pid, std::chrono::milliseconds deadline) {
  return answering(
      x, pid, "single viewable Form1", [&] { return viewable_titled(x, pid, "Form1"); }, deadline);
}

Window press_button1(X11& x, pid_t pid, int scale) {
  const Window form1 = wait_form1(x, pid);
  // The wait has already recorded the failure.
  if (!form1)
    return 0;
  x.click_center(form1, scaled(kButton1, scale));
  return answering(x, pid, "single viewable Form2",
                   [&] { return viewable_titled(x, pid, "Form2"); });
}

Window open_prompt(X11& x, pid_t pid, Window form2, int scale) {
  x.click_center(form2, scaled(kSpeedButton1, scale));
  return answering(x, pid, "single viewable dialog over Form2",
                   [&] { return x.viewable_dialog(pid, form2); });
}

} // namespace e2e
