#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "poll.hpp"
#include "x11.hpp"

namespace e2e {

// The way to the prompt, as a user goes: Form1, Button1, Form2, SpeedButton1, the "dd"
// prompt. Over X11 alone, so it serves every run of the program, and clicks where the
// window definitions put the buttons, in device pixels at GDK_SCALE `scale`. Each step
// waits until the program got there and answers, and gives that window, or 0 and a failure
// that says why (describe_program); it stops waiting when a program started here ends.

// The one window of pid titled `title` that is viewable now, else 0.
Window viewable_titled(X11& x, pid_t pid, const std::string& title);

// Form1 shown, allowing for the program's start.
Window wait_form1(X11& x, pid_t pid, std::chrono::milliseconds deadline = kStartDeadline);
// Clicks Button1 in the shown Form1; Form2 shown.
Window press_button1(X11& x, pid_t pid, int scale = 1);
// Clicks SpeedButton1 in form2; the prompt, a dialog over form2, shown.
Window open_prompt(X11& x, pid_t pid, Window form2, int scale = 1);

} // namespace e2e
