#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "twoforms.hpp"

namespace e2e::access {

using Env = std::vector<std::pair<std::string, std::string>>;

// One twoforms on the private X display, its text cursor steady, walked through a user's
// session: Form1, then Form2, then the prompt, then back to Form2. Each step waits
// until the program reached it and fails the current test when it does not.
class Session {
public:
  // scale: the GDK_SCALE the program runs at (device pixels per DIP).
  explicit Session(Env env = {}, int scale = 1);

  Twoforms& app() { return *app_; }
  X11& x() { return app_->x(); }
  int scale() const { return scale_; }

  // Form1 shown and active with Button1 focused.
  Window form1();
  // Clicks Button1; Form2 shown and active.
  Window form2();
  // Clicks SpeedButton1; the prompt shown with its field focused.
  Window dialog();
  // Escape; the prompt gone, Form2 active again.
  bool dismiss();

  // A widget's rectangle in device pixels, relative to the client area of w.
  std::optional<Rect> device_rect(Window w, AtspiAccessible* widget);
  Acc widget(const std::string& title, const std::string& name) {
    return app_->widget(title, name, {});
  }

private:
  std::unique_ptr<Twoforms> app_;
  int scale_;
  Window form1_ = 0, form2_ = 0, dialog_ = 0;
};

} // namespace e2e::access
