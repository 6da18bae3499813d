#pragma once

#include "Unit1.definition.h"
#include "Unit2.definition.h"
#include "platform/Controls.h"
#include "x11.hpp"

namespace e2e {

// A window of the program as its definition lays it out, in device-independent pixels:
// its client size and where its one control sits in the client area.
struct FormLayout {
  Size client;
  Rect control;
};

constexpr FormLayout layout_of(const platform::TWindowDefinition& form) {
  const platform::TControlDefinition& control = *form.Controls.begin();
  return {{form.ClientWidth, form.ClientHeight},
          {control.Left, control.Top,
           control.Width > 0 ? control.Width : platform::DefaultButtonWidth,
           control.Height > 0 ? control.Height : platform::DefaultButtonHeight}};
}

static_assert(Form1Definition.Controls.size() == 1 && Form2Definition.Controls.size() == 1,
              "each form's layout names its one control");

// Read from the program's own window definitions: what the tests expect to see.
inline constexpr FormLayout kForm1 = layout_of(Form1Definition);
inline constexpr FormLayout kForm2 = layout_of(Form2Definition);
inline constexpr Size kForm1Size = kForm1.client;
inline constexpr Size kForm2Size = kForm2.client;
inline constexpr Rect kButton1 = kForm1.control;
inline constexpr Rect kSpeedButton1 = kForm2.control;

} // namespace e2e
