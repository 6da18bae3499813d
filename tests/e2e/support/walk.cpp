/*
 * Takes the program from Form1 to the prompt with X11 clicks alone; each step polls for its window
 * and then pings it, so the next click meets a program that is answering.
 */
#include "walk.hpp"

#include "layout.hpp"
#include "poll.hpp"

namespace e2e {

namespace {

// At scale 2, 10,20 sized 75 by 25 becomes 20,40 sized 150 by 50.
Rect scaled(const Rect& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// The window once `find` gives it and it answers a ping, else 0.
template <class Find>
Window answering(X11& x, Find find, std::chrono::milliseconds deadline = kDeadline) {
  Window w = 0;
  poll_until([&] { return (w = find()) != 0; }, deadline);
  // The ping waits up to its own kDeadline, on top of `deadline`.
  return w && x.ping(w) ? w : 0;
}

} // namespace

Window viewable_titled(X11& x, pid_t pid, const std::string& title) {
  return single(
      x.client_windows(pid, [&](Window w) { return x.title(w) == title && x.viewable(w); }));
}

Window wait_form1(X11& x, pid_t pid) {
  return answering(
      x, [&] { return viewable_titled(x, pid, "Form1"); }, kStartDeadline);
}

Window press_button1(X11& x, pid_t pid, int scale) {
  const Window form1 = wait_form1(x, pid);
  if (!form1)
    return 0;
  x.click_center(form1, scaled(kButton1, scale));
  return answering(x, [&] { return viewable_titled(x, pid, "Form2"); });
}

Window open_prompt(X11& x, pid_t pid, Window form2, int scale) {
  x.click_center(form2, scaled(kSpeedButton1, scale));
  return answering(x, [&] { return x.viewable_dialog(pid, form2); });
}

} // namespace e2e
