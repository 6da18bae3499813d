// With two monitors of different sizes, the prompt opens centred on the one
// that shows Form2. Runs on Xorg's dummy driver (TWOFORMS_E2E_MONITORS).
#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "session.hpp"

namespace e2e::access {
namespace {

std::vector<Rect> monitors(Display* dpy) {
  std::vector<Rect> out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  for (int i = 0; i < n; ++i)
    out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
  if (info)
    XRRFreeMonitors(info);
  return out;
}

// Moves w's frame through the window manager, as a user dragging it would.
void move_frame(Display* dpy, Window w, int x, int y) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_MOVERESIZE_WINDOW", False);
  ev.xclient.format = 32;
  // Gravity static would place the client; north-west places the frame. Source: user.
  ev.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);
  ev.xclient.data.l[1] = x;
  ev.xclient.data.l[2] = y;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XSync(dpy, False);
}

class TwoMonitors : public ::testing::Test {
protected:
  Session s_;
};

TEST_F(TwoMonitors, PromptOpensCentredOnTheMonitorShowingForm2) {
  const auto screens = monitors(s_.x().display());
  ASSERT_EQ(screens.size(), 2u) << "the display does not have two monitors";
  ASSERT_NE(s_.form1(), 0u);
  const Window form2 = s_.form2();
  ASSERT_NE(form2, 0u);

  // Second monitor first: the first is where a window would land anyway.
  for (int m : {1, 0, 1}) {
    const Rect mon = screens[m];
    SCOPED_TRACE("monitor " + std::to_string(m));
    const Rect before = s_.x().client_rect(form2);
    // Form2's client area a quarter into the monitor, wholly on it.
    const int want_x = mon.x + mon.width / 4, want_y = mon.y + mon.height / 4;
    move_frame(s_.x().display(), form2, want_x, want_y);
    ASSERT_TRUE(poll_until([&] {
      const Rect r = s_.x().client_rect(form2);
      return mon.contains(r.x, r.y) && mon.contains(r.x + r.width - 1, r.y + r.height - 1) &&
             (r.x != before.x || r.y != before.y || mon.contains(before.x, before.y));
    })) << "the window manager did not move Form2 onto the monitor";
    ASSERT_TRUE(s_.app().settle());

    const Window dialog = s_.dialog();
    ASSERT_NE(dialog, 0u);
    std::optional<FrameExtents> frame;
    ASSERT_TRUE(poll_until([&] { return (frame = s_.x().frame_extents(dialog)).has_value(); }));
    const Rect client = s_.x().client_rect(dialog);
    const long frame_cx = client.x - frame->left + (client.width + frame->left + frame->right) / 2;
    const long frame_cy = client.y - frame->top + (client.height + frame->top + frame->bottom) / 2;
    const long cx = mon.x + mon.width / 2, cy = mon.y + mon.height / 2;
    // Whether the frame or the client is centred, within half the frame's thickness.
    EXPECT_LE(std::labs(frame_cx - cx), (frame->left + frame->right) / 2 + 2)
        << "prompt frame centre x " << frame_cx << ", monitor centre " << cx;
    EXPECT_LE(std::labs(frame_cy - cy), (frame->top + frame->bottom) / 2 + 2)
        << "prompt frame centre y " << frame_cy << ", monitor centre " << cy;
    ASSERT_TRUE(s_.dismiss());
  }
}

} // namespace
} // namespace e2e::access
