#pragma once

#include <span>
#include <string_view>

#include "ControlLayout.h"
#include "Definitions.h"
#include "x11.hpp"

namespace e2e {

// The program's windows as their definitions lay them out, in device-independent pixels, in
// the definitions' order: what the tests expect to see. Any number of windows and controls.
inline constexpr std::span<const platform::TWindowDefinition* const> kWindows{WindowDefinitions};

constexpr Size client_of(const platform::TWindowDefinition& window) {
  return {window.ClientWidth, window.ClientHeight};
}

// Where the control sits in its window's client area; a class with no known default size
// stops the build where this is evaluated at compile time.
constexpr Rect rect_of(const platform::TControlDefinition& control) {
  const std::optional<layout::Box> box = layout::BoxOf(control);
  if (!box)
    throw "a control class with no known default size";
  return {box->x, box->y, box->width, box->height};
}

// For a test of one window's behaviour, which names the window and control it drives: a name
// the definitions lack stops the build. (No pointer is compared with null: GCC's
// UndefinedBehaviorSanitizer makes that of a global's address no constant.)
consteval const platform::TWindowDefinition& window_named(std::string_view name) {
  for (const platform::TWindowDefinition* window : kWindows)
    if (window->Name == name)
      return *window;
  throw "no window of that name in the definitions";
}

consteval Rect control_rect(std::string_view window, std::string_view control) {
  for (const platform::TControlDefinition& c : window_named(window).Controls)
    if (c.Name == control)
      return rect_of(c);
  throw "no control of that name in the window's definition";
}

inline constexpr Size kForm1Size = client_of(window_named("Form1"));
inline constexpr Size kForm2Size = client_of(window_named("Form2"));
inline constexpr Rect kButton1 = control_rect("Form1", "Button1");
inline constexpr Rect kSpeedButton1 = control_rect("Form2", "SpeedButton1");

} // namespace e2e
