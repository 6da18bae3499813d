// gtest first: Xlib defines macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include "session.hpp"

#include <cstdlib>

#include "tree.hpp"

namespace e2e::access {

namespace {

// The text cursor does not blink, so that pictures of a focused field are the same every
// time. The wrapper gives each run its own config directory.
void steady_cursor() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"))
    write_text(std::string(config) + "/gtk-3.0/settings.ini",
               "[Settings]\ngtk-cursor-blink = false\n");
}

} // namespace

Session::Session(Env env, int scale) : scale_(scale) {
  if (scale != 1)
    env.emplace_back("GDK_SCALE", std::to_string(scale));
  // Before the program starts, which reads it as it starts.
  steady_cursor();
  app_ = std::make_unique<Twoforms>(std::vector<std::string>{}, std::move(env));
}

std::optional<Rect> Session::device_rect(Window w, AtspiAccessible* widget) {
  // The toolkit reports extents in DIP, relative to the client area for window
  // coordinates; its screen coordinates round the window's origin to DIP.
  (void)w;
  // A null widget gives an empty result, so callers can pass on a failed lookup unchecked.
  auto r = widget ? a11y::extents_in(widget, ATSPI_COORD_TYPE_WINDOW) : std::nullopt;
  if (!r)
    return std::nullopt;
  // At scale 2, a widget at (384, 328) in DIP lies at (768, 656) in device pixels.
  return Rect{r->x * scale_, r->y * scale_, r->width * scale_, r->height * scale_};
}

// Returns the window only once it is active and Button1 has the focus, otherwise 0 with a
// non-fatal test failure. Callers must check for 0 before going on.
Window Session::form1() {
  form1_ = wait_form1(x(), app_->pid());
  EXPECT_NE(form1_, 0u) << "Form1 never showed";
  const bool ready =
      form1_ && poll_until([&] {
        Acc b = app_->widget("Form1", "Button1", {ATSPI_ROLE_PUSH_BUTTON});
        return b && a11y::has_state(b.get(), ATSPI_STATE_FOCUSED) && x().active_window() == form1_;
      });
  EXPECT_TRUE(ready) << "Form1 not active with Button1 focused";
  return ready ? form1_ : 0;
}

// Works by pressing Button1, so form1() has to succeed first. The stored window is what dialog()
// and dismiss() later rely on.
Window Session::form2() {
  form2_ = press_button1(x(), app_->pid(), scale_);
  EXPECT_NE(form2_, 0u) << "Form2 never showed";
  const bool ready = form2_ && poll_until([&] { return x().active_window() == form2_; });
  EXPECT_TRUE(ready) << "Form2 not active";
  return ready ? form2_ : 0;
}

// Opens the prompt from form2_, so form2() must come first; it can be called again after
// dismiss().
Window Session::dialog() {
  dialog_ = open_prompt(x(), app_->pid(), form2_, scale_);
  EXPECT_NE(dialog_, 0u) << "the prompt never showed";
  const bool ready = dialog_ && poll_until([&] {
                       // Looked up afresh on each round, because the dialog or its field may not
                       // be in the accessibility tree yet.
                       Acc d = app_->dialog_acc("dd");
                       Acc field = d ? a11y::find(d.get(), a11y::is_text_field) : nullptr;
                       return field && a11y::has_state(field.get(), ATSPI_STATE_FOCUSED) &&
                              x().active_window() == dialog_;
                     });
  EXPECT_TRUE(ready) << "the prompt is not active with its field focused";
  return ready ? dialog_ : 0;
}

bool Session::dismiss() {
  x().key("Escape");
  // Waits for the prompt to vanish and then for Form2 to be active again, so the next step starts
  // from a settled window.
  const bool gone = poll_until([&] { return !x().viewable(dialog_); }) &&
                    poll_until([&] { return x().active_window() == form2_; });
  EXPECT_TRUE(gone) << "the prompt did not close back to Form2";
  return gone;
}

} // namespace e2e::access
