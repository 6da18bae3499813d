// Opens the prompt over and over and dismisses it by every way in turn, then
// compares memory, descriptors and X windows with an early reference point.
// Usage: e2e_robustness_soak [CYCLES [REFERENCE_CYCLE]] (run inside
// with-test-display.sh). Exit status 0 if nothing grew and the program
// still answers; the quick CTest run also bounds RSS growth loosely.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "robustness.hpp"
#include "twoforms.hpp"

using namespace e2e;

namespace {

// A value of -1 means the figure could not be read. The verdict in main needs a reference RSS and
// window count above 0, so a reference that was never taken also fails the run.
struct Sample {
  long rss_kib = -1;
  int fds = -1;
  long x_windows = -1;
};

Sample sample(Twoforms& app) {
  app.settle();
  return {rss_kib(app.pid()).value_or(-1), fd_count(app.pid()).value_or(-1),
          x_window_count(app.x().display(), app.pid()).value_or(-1)};
}

bool is_button(AtspiAccessible* a, const char* name) {
  return a11y::role(a) == ATSPI_ROLE_PUSH_BUTTON && a11y::name(a) == name;
}

} // namespace

// Status 2 means the run could not be set up, because Form2 or the prompt's buttons were not
// found. Status 1 means a cycle or the final verdict failed.
int main(int argc, char** argv) {
  const long cycles = argc > 1 ? std::atol(argv[1]) : 10000;
  // The default is a tenth of the cycles, at most 1000: 10000 cycles give 1000, 500 give 50. Below
  // 10 cycles it is 0, which the loop never reaches because it counts from 1, so such short runs
  // need an explicit reference.
  const long reference = argc > 2 ? std::atol(argv[2]) : std::min(1000L, cycles / 10);
  const long max_growth_kib = std::getenv("SOAK_MAX_RSS_GROWTH_KIB")
                                  ? std::atol(std::getenv("SOAK_MAX_RSS_GROWTH_KIB"))
                                  : 1024;
  Twoforms app;
  X11& x = app.x();
  const Window form2 = press_button1(x, app.pid());
  if (!form2) {
    std::cerr << "soak: Form2 never showed\n" << app.log();
    return 2;
  }
  // OK and Cancel offsets in the prompt's client area; the prompt is the
  // same each time, so AT-SPI is asked only once.
  Rect ok{}, cancel{};
  // Names for the failure message alone. The order must match the case numbers of the switch
  // below.
  const char* ways[] = {"ok_click", "return", "alt_o",   "cancel_click",
                        "alt_c",    "escape", "wm_close"};
  Sample ref;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= cycles; ++i) {
    const Window dialog = open_prompt(x, app.pid(), form2);
    if (!dialog) {
      std::cerr << "soak: cycle " << i << ": no prompt\n" << app.log();
      return 1;
    }
    if (i == 1) {
      Acc d;
      // The X window can be there before its accessible is. If the wait runs out, d stays null,
      // both rectangles stay empty and the run ends with status 2.
      poll_until([&] { return (d = app.dialog_acc("dd")) != nullptr; });
      Acc ok_acc = d ? a11y::find(d.get(), [](auto* a) { return is_button(a, "OK"); }) : nullptr;
      Acc cancel_acc =
          d ? a11y::find(d.get(), [](auto* a) { return is_button(a, "Cancel"); }) : nullptr;
      auto r1 = ok_acc ? app.rect_in(dialog, ok_acc.get()) : std::nullopt;
      auto r2 = cancel_acc ? app.rect_in(dialog, cancel_acc.get()) : std::nullopt;
      if (!r1 || !r2) {
        std::cerr << "soak: no OK or Cancel button\n";
        return 2;
      }
      ok = *r1;
      cancel = *r2;
    }
    // Cycle 1 gives 0 (ok_click), cycle 7 gives 6 (wm_close) and cycle 8 starts over at 0.
    const int way = static_cast<int>((i - 1) % 7);
    // The key presses below name no window, so the prompt must be active before they are sent.
    if (!poll_until([&] { return x.active_window() == dialog; })) {
      std::cerr << "soak: cycle " << i << ": prompt never got the focus\n";
      return 1;
    }
    switch (way) {
    case 0:
      x.click_center(dialog, ok);
      break;
    case 1:
      x.key("Return");
      break;
    case 2:
      x.key("o", {"Alt_L"});
      break;
    case 3:
      x.click_center(dialog, cancel);
      break;
    case 4:
      x.key("c", {"Alt_L"});
      break;
    case 5:
      x.key("Escape");
      break;
    case 6:
      x.wm_close(dialog);
      break;
    }
    // The prompt must be destroyed, not just hidden, and Form2 must still answer before the next
    // cycle starts.
    if (!poll_until([&] { return !x.exists(dialog); }) || !x.ping(form2)) {
      std::cerr << "soak: cycle " << i << ": " << ways[way] << " did not close the prompt\n";
      return 1;
    }
    // Taken after this cycle's prompt is gone, so both samples describe the program with no prompt
    // open.
    if (i == reference)
      ref = sample(app);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Sample end = sample(app);

  // Still answers at once: one more prompt, closed again.
  const Window last = open_prompt(x, app.pid(), form2);
  bool answers = last != 0;
  if (answers) {
    x.key("Escape");
    answers = poll_until([&] { return !x.exists(last); }) && x.ping(form2);
  }

  std::cout << "cycles " << cycles << " in " << seconds << " s (" << 1000 * seconds / cycles
            << " ms each)\n"
            << "at cycle " << reference << ": RSS " << ref.rss_kib << " KiB, fds " << ref.fds
            << ", X windows " << ref.x_windows << "\n"
            << "at cycle " << cycles << ": RSS " << end.rss_kib << " KiB, fds " << end.fds
            << ", X windows " << end.x_windows << "\n"
            << "RSS growth " << end.rss_kib - ref.rss_kib << " KiB (limit " << max_growth_kib
            << ")\n"
            << "still answers: " << (answers ? "yes" : "NO") << "\n";
  // Descriptors and X windows must match the reference exactly, while RSS may grow by less than
  // the limit: with 1024, growth of 1023 KiB passes and 1024 fails. Setting SOAK_SKIP_RSS, to
  // whatever value, drops just the growth check.
  const bool ok_run =
      answers && ref.rss_kib > 0 && end.fds == ref.fds && end.x_windows == ref.x_windows &&
      ref.x_windows > 0 &&
      (std::getenv("SOAK_SKIP_RSS") || end.rss_kib - ref.rss_kib < max_growth_kib) &&
      app.process().alive();
  if (!ok_run)
    std::cerr << "soak: FAILED\n" << app.log();
  return ok_run ? 0 : 1;
}
