/*
 * Both loops drain GLib's default context, then sleep 15 ms, and time themselves on the steady
 * clock, which changes to the wall clock do not touch.
 */
#include "poll.hpp"

#include <glib.h>

#include <thread>

namespace e2e {

namespace {
void dispatch_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
} // namespace

bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    dispatch_pending();
    if (pred())
      return true;
    // With a zero deadline, pred still runs once above and, if false, again here.
    if (std::chrono::steady_clock::now() >= end)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    dispatch_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

} // namespace e2e
