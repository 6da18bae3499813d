#pragma once

#include <optional>
#include <string_view>

#include "platform/Controls.h"
#include "platform/WindowDefinition.h"

namespace layout {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// What a control of the class takes when its definition leaves its width or height 0, as the
// layer's constructors size it; nothing for a class this table does not know.
constexpr std::optional<Box> DefaultSize(std::string_view ClassName) {
  if (ClassName == "TButton" || ClassName == "TSpeedButton")
    return Box{0, 0, platform::DefaultButtonWidth, platform::DefaultButtonHeight};
  return std::nullopt;
}

// Where a control sits in its window's client area, in device-independent pixels.
constexpr std::optional<Box> BoxOf(const platform::TControlDefinition& Control) {
  const std::optional<Box> defaults = DefaultSize(Control.ClassName);
  if (!defaults)
    return std::nullopt;
  return Box{Control.Left, Control.Top, Control.Width > 0 ? Control.Width : defaults->width,
             Control.Height > 0 ? Control.Height : defaults->height};
}

} // namespace layout
