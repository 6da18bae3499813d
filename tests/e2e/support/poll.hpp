#pragma once

#include <chrono>
#include <functional>

namespace e2e {

// Upper bound for anything the program does in reaction to input.
inline constexpr std::chrono::milliseconds kDeadline{10000};
// Upper bound for the program's start, until its first window shows or it reports a failed
// start. The sanitizer build spends seconds of processor time there, which a loaded machine
// stretches past kDeadline.
inline constexpr std::chrono::milliseconds kStartDeadline{60000};

// Re-evaluates pred until it holds or the deadline passes; returns its last
// value. Between tries it dispatches pending GLib events so libatspi stays in
// step with the bus.
bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kDeadline);

// Runs the GLib default context for at least the given time, still serving
// D-Bus traffic. Only for measuring something over an interval, never to wait
// for a reaction.
void pump_for(std::chrono::milliseconds span);

} // namespace e2e
