// What the program shows right after start, with and without command-line
// arguments: it must ignore every argument, including the toolkit's own.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "layout.hpp"
#include "twoforms.hpp"

namespace e2e {
namespace {

struct ArgsCase : Labelled {
  std::vector<std::string> args;
};

class Startup : public ::testing::TestWithParam<ArgsCase> {};

// The window has to be found first, since the later blocks all inspect form1. The braces end each
// SCOPED_TRACE, so a failure carries the name of its own block.
TEST_P(Startup, ShowsOnlyForm1WithFocusedButton1) {
  Twoforms app(GetParam().args);
  const Window form1 = app.wait_viewable("Form1", kStartDeadline);
  ASSERT_NE(form1, 0u) << "no viewable window 'Form1'; alive=" << app.process().alive();

  {
    SCOPED_TRACE("windows");
    const auto visible = app.viewable_windows();
    // This must stop the test on a mismatch, because visible[0] is read next and an empty list has
    // no such element.
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], form1);
    EXPECT_TRUE(app.windows("Form2").empty()) << "a window 'Form2' exists before Button1";
    EXPECT_EQ(app.x().client_rect(form1).size(), kForm1Size);
    // The name_and_class case would change this pair if the toolkit took its arguments.
    EXPECT_EQ(app.x().wm_class(form1),
              std::make_pair(std::string("twoforms"), std::string("twoforms")));
  }
  {
    SCOPED_TRACE("window manager hints");
    auto hints = app.x().normal_hints(form1);
    ASSERT_TRUE(hints);
    EXPECT_FALSE(hints->flags & (USPosition | PPosition)) << "position should be left to the WM";
    // A window counts as fixed when both limits are set and agree in width and height. Equal
    // widths with differing heights still pass as resizable.
    const bool fixed = (hints->flags & PMinSize) && (hints->flags & PMaxSize) &&
                       hints->min_width == hints->max_width &&
                       hints->min_height == hints->max_height;
    EXPECT_FALSE(fixed) << "Form1 should be resizable";
    const auto actions = app.x().atom_names(form1, "_NET_WM_ALLOWED_ACTIONS");
    for (const char* a :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
          "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE"})
      EXPECT_TRUE(contains(actions, a)) << a;
    auto frame = app.x().frame_extents(form1);
    ASSERT_TRUE(frame) << "not decorated by the window manager";
    // A title bar makes the top edge of the frame thicker than the bottom one.
    EXPECT_GT(frame->top, frame->bottom) << "no title bar";
  }
  {
    SCOPED_TRACE("accessibility");
    ASSERT_NE(app.app(), nullptr) << "application never appeared on the AT-SPI bus";
    EXPECT_EQ(a11y::name(app.app()), "twoforms");
    Acc button;
    // Focus may arrive after the widget is listed, so both are polled together. button keeps its
    // last value after a timeout, which lets the message tell a missing button from an unfocused
    // one.
    ASSERT_TRUE(poll_until([&] {
      button = app.widget("Form1", "Button1", {ATSPI_ROLE_PUSH_BUTTON});
      return button && a11y::has_state(button.get(), ATSPI_STATE_FOCUSED);
    })) << "Button1 "
        << (button ? "never got the focus" : "not found");
    auto r = app.rect_in(form1, button.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, kButton1);

    Acc window = app.window_acc("Form1");
    ASSERT_TRUE(window);
    std::vector<std::string> tab_stops;
    // The search starts at the window's children because find_all also tests the node it is given,
    // and the window itself is no tab stop.
    for (Acc& child : a11y::children(window.get()))
      for (Acc& f : a11y::find_all(child.get(), [](AtspiAccessible* a) {
             return a11y::has_state(a, ATSPI_STATE_FOCUSABLE) &&
                    a11y::has_state(a, ATSPI_STATE_SHOWING);
           }))
        tab_stops.push_back(a11y::name(f.get()));
    EXPECT_EQ(tab_stops, std::vector<std::string>{"Button1"});
  }
  EXPECT_TRUE(app.process().alive());
}

// Obeying an argument would show up in the checks: --help would print and exit before Form1
// appears, and a foreign display would leave no window here. The junk case adds non-ASCII bytes
// and an empty argument.
const ArgsCase kArgs[] = {
    {"none", {}},
    {"foreign_display", {"--display=:999"}},
    {"help", {"--help"}},
    {"help_all", {"--help-all", "-h", "-?"}},
    {"toolkit_debug", {"--gtk-debug=all", "--gdk-debug=all", "--sync"}},
    {"fatal_warnings", {"--g-fatal-warnings"}},
    {"name_and_class", {"--name=other", "--class=Other"}},
    {"junk", {"junk", "-x", "--", "Form2", "\xc3\xbcnicode", ""}},
};

INSTANTIATE_TEST_SUITE_P(Arguments, Startup, ::testing::ValuesIn(kArgs), by_label);

} // namespace
} // namespace e2e
