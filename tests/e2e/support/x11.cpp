/*
 * Inspects and drives the X display over one Xlib connection. Searches for a process's windows
 * start from collect(), which walks the window tree from the root, and then filter its list.
 * Windows can vanish between two requests, so the constructor installs an error handler that lets
 * the failing call report its failure instead of ending the test program. Input goes out as XTEST
 * events followed by an XSync, which means the server has processed them, not that the program
 * has; ping() waits for the program itself.
 */
#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include "poll.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

// Windows come and go while the tests look at them; a vanished window is an
// ordinary outcome, not a reason to abort.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

} // namespace

// Several matches give 0 just as none does, so a caller that polls on this waits until exactly one
// is left.
Window single(const std::vector<Window>& windows) {
  return windows.size() == 1 ? windows.front() : 0;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

X11::X11() {
  const char* display = std::getenv("DISPLAY");
  const char* marker = std::getenv("TWOFORMS_E2E_DISPLAY");
  // XTEST input acts on whatever display this is, so nothing is opened unless the marker variable
  // names the same one.
  if (!display || !marker || std::strcmp(display, marker) != 0)
    throw std::runtime_error("not on the private test display: run through with-test-display.sh");
  dpy_ = XOpenDisplay(display);
  if (!dpy_)
    throw std::runtime_error(std::string("cannot open test display ") + display);
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // exit on the first protocol error.
  XSetErrorHandler(ignore_x_errors);
  root_ = DefaultRootWindow(dpy_);
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor))
    throw std::runtime_error("XTEST extension missing");
}

X11::~X11() {
  if (dpy_)
    XCloseDisplay(dpy_);
}

int X11::screen_width() const {
  return DisplayWidth(dpy_, DefaultScreen(dpy_));
}
int X11::screen_height() const {
  return DisplayHeight(dpy_, DefaultScreen(dpy_));
}

Atom X11::atom(const char* name) {
  // False means a missing atom is created, so a name that no client has used yet still gives a
  // valid atom.
  return XInternAtom(dpy_, name, False);
}

// An absent property gives nothing, but one of another type than asked gives an empty vector: the
// server then reports the actual type and format with zero items. Hence callers check format and,
// where it matters, count as well.
std::optional<std::vector<unsigned char>> X11::property(Window w, Atom prop, Atom type, int* format,
                                                        unsigned long* count) {
  Atom actual_type = None;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  *count = 0;
  *format = 0;
  // The length is in 32-bit units, so 1 << 16 reads up to 256 KiB.
  if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 16, False, type, &actual_type, format, count,
                         &after, &data) != Success ||
      actual_type == None) {
    if (data)
      XFree(data);
    return std::nullopt;
  }
  // Xlib hands 32-bit items back as longs.
  const size_t item = *format == 32 ? sizeof(long) : static_cast<size_t>(*format / 8);
  // Where long has 8 bytes, two items of format 32 fill 16 bytes here, so readers step by
  // sizeof(long) and not by 4.
  std::vector<unsigned char> bytes(data, data + item * *count);
  XFree(data);
  return bytes;
}

// Appends the windows of pid at or below w, depth first. A window without a usable _NET_WM_PID is
// only a passage to its children.
void X11::collect(Window w, pid_t pid, std::vector<Window>& out) {
  int format;
  unsigned long count;
  auto pid_prop = property(w, atom("_NET_WM_PID"), XA_CARDINAL, &format, &count);
  if (pid_prop && format == 32 && count == 1) {
    long value;
    std::memcpy(&value, pid_prop->data(), sizeof value);
    XWindowAttributes attrs;
    // Leaves out override-redirect popups and the toolkit's client leader, an
    // unmapped helper window that names itself as leader.
    int lf;
    unsigned long lc;
    auto leader = property(w, atom("WM_CLIENT_LEADER"), XA_WINDOW, &lf, &lc);
    long leader_id = 0;
    if (leader && lf == 32 && lc == 1)
      std::memcpy(&leader_id, leader->data(), sizeof leader_id);
    // Untitled windows are left out too, so a window appears in the searches only once its title
    // is set.
    if (value == pid && XGetWindowAttributes(dpy_, w, &attrs) && !attrs.override_redirect &&
        static_cast<Window>(leader_id) != w && !title(w).empty())
      out.push_back(w);
    // A window that carries a process id ends the descent, whether it was kept or not: its
    // children are not looked at.
    return;
  }
  Window root_ret, parent_ret;
  Window* children = nullptr;
  unsigned int n = 0;
  // A window destroyed since its parent was listed adds nothing, and the walk goes on with its
  // siblings.
  if (!XQueryTree(dpy_, w, &root_ret, &parent_ret, &children, &n))
    return;
  for (unsigned int i = 0; i < n; ++i)
    collect(children[i], pid, out);
  if (children)
    XFree(children);
}

std::vector<Window> X11::client_windows(pid_t pid) {
  XSync(dpy_, False);
  std::vector<Window> out;
  collect(root_, pid, out);
  return out;
}

std::vector<Window> X11::client_windows(pid_t pid, const std::function<bool(Window)>& keep) {
  std::vector<Window> out = client_windows(pid);
  std::erase_if(out, [&](Window w) { return !keep(w); });
  return out;
}

std::vector<Window> X11::windows_titled(pid_t pid, const std::string& t) {
  return client_windows(pid, [&](Window w) { return title(w) == t; });
}

std::vector<Window> X11::viewable_windows(pid_t pid) {
  return client_windows(pid, [&](Window w) { return viewable(w); });
}

bool X11::is_dialog(Window w) {
  return contains(atom_names(w, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG");
}

std::vector<Window> X11::dialogs(pid_t pid) {
  return client_windows(pid, [&](Window w) { return is_dialog(w); });
}

Window X11::viewable_dialog(pid_t pid, Window parent) {
  // transient_for gives an empty optional for a dialog without the hint, and that equals no
  // parent, not even 0.
  return single(client_windows(
      pid, [&](Window w) { return is_dialog(w) && viewable(w) && transient_for(w) == parent; }));
}

std::string X11::title(Window w) {
  int format;
  unsigned long count;
  auto name = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), &format, &count);
  // Falls back to the older WM_NAME in whatever text encoding it has; the bytes are returned as
  // they are, without conversion.
  if (!name || format != 8)
    name = property(w, XA_WM_NAME, AnyPropertyType, &format, &count);
  if (!name || format != 8)
    return {};
  return std::string(name->begin(), name->end());
}

bool X11::exists(Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(dpy_, w, &attrs) != 0;
}

bool X11::viewable(Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(dpy_, w, &attrs) && attrs.map_state == IsViewable;
}

// A destroyed window counts as unmapped. One that is mapped under an unmapped ancestor is
// IsUnviewable, so both this and viewable() are false for it.
bool X11::unmapped(Window w) {
  XWindowAttributes attrs;
  return !XGetWindowAttributes(dpy_, w, &attrs) || attrs.map_state == IsUnmapped;
}

Rect X11::client_rect(Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy_, w, &attrs))
    return {};
  int x = 0, y = 0;
  Window child;
  // attrs.x and attrs.y are relative to the parent, which is a frame under a reparenting window
  // manager, so the origin is translated to the root instead.
  XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
  return {x, y, attrs.width, attrs.height};
}

std::optional<XSizeHints> X11::normal_hints(Window w) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy_, w, &hints, &supplied))
    return std::nullopt;
  return hints;
}

std::optional<Window> X11::transient_for(Window w) {
  Window owner = None;
  if (!XGetTransientForHint(dpy_, w, &owner))
    return std::nullopt;
  return owner;
}

std::pair<std::string, std::string> X11::wm_class(Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy_, w, &hint))
    return {};
  // Copied before the frees below: Xlib allocates the two strings separately and leaves both to
  // the caller.
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return out;
}

std::vector<std::string> X11::atom_names(Window w, const char* prop) {
  int format;
  unsigned long count;
  auto data = property(w, atom(prop), XA_ATOM, &format, &count);
  std::vector<std::string> out;
  if (!data || format != 32)
    return out;
  for (unsigned long i = 0; i < count; ++i) {
    long value;
    std::memcpy(&value, data->data() + i * sizeof(long), sizeof value);
    // Null for a value that names no atom; such an entry is skipped.
    if (char* name = XGetAtomName(dpy_, static_cast<Atom>(value))) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

std::optional<FrameExtents> X11::frame_extents(Window w) {
  int format;
  unsigned long count;
  auto data = property(w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, &format, &count);
  if (!data || format != 32 || count != 4)
    return std::nullopt;
  // The property lists left, right, top, bottom, in that order.
  long v[4];
  std::memcpy(v, data->data(), sizeof v);
  return FrameExtents{v[0], v[1], v[2], v[3]};
}

bool X11::framed(Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy_, w, &root, &parent, &children, &n))
    return false;
  if (children)
    XFree(children);
  // A reparenting window manager moves a client from the root into its frame, so another parent
  // than the root shows that it has been taken over.
  return parent != root_ && viewable(w);
}

std::vector<long> X11::longs(Window w, const char* prop) {
  int format;
  unsigned long count;
  auto data = property(w, atom(prop), AnyPropertyType, &format, &count);
  std::vector<long> out;
  if (!data || format != 32)
    return out;
  out.resize(count);
  std::memcpy(out.data(), data->data(), count * sizeof(long));
  return out;
}

std::optional<Window> X11::active_window() {
  int format;
  unsigned long count;
  auto data = property(root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, &format, &count);
  if (!data || format != 32 || count != 1)
    return std::nullopt;
  long v;
  std::memcpy(&v, data->data(), sizeof v);
  // Window managers set the property to 0 when no window is active, so the result can be Window 0
  // as well as nothing.
  return static_cast<Window>(v);
}

void X11::click_at(int root_x, int root_y, int count) {
  // Button events carry no position and act where the pointer is, so the motion goes first. A
  // count of 2 sends press, release, press, release without a pause.
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), root_x, root_y, CurrentTime);
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  }
  XSync(dpy_, False);
}

void X11::click_in(Window w, int x, int y, int count) {
  // Read anew for each click, because the window manager may have moved the window since the last
  // one.
  const Rect r = client_rect(w);
  click_at(r.x + x, r.y + y, count);
}

void X11::click_center(Window w, const Rect& r, int count) {
  // Integer halves: 10,20 sized 75 by 25 is clicked at 10 + 37, 20 + 12, that is 47,32.
  click_in(w, r.x + r.width / 2, r.y + r.height / 2, count);
}

KeyCode X11::keycode(const char* keysym) {
  const KeySym sym = XStringToKeysym(keysym);
  // 0 is no valid key code, so it can stand for an unknown name as well as for a keysym that the
  // keyboard map lacks.
  const KeyCode kc = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
  if (kc == 0)
    throw std::runtime_error(std::string("no keycode for keysym ") + keysym);
  return kc;
}

void X11::key(const char* keysym, std::initializer_list<const char*> modifiers) {
  for (const char* m : modifiers)
    XTestFakeKeyEvent(dpy_, keycode(m), True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode(keysym), True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode(keysym), False, CurrentTime);
  // Released in reverse, as nested: Control_L, Shift_L and a go down in that order, then a,
  // Shift_L and Control_L come up.
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
    XTestFakeKeyEvent(dpy_, keycode(*it), False, CurrentTime);
  XSync(dpy_, False);
}

bool X11::key_while_focused(Window w, const char* keysym, int repeats) {
  // Looked up before the grab because keycode can throw, which would leave the server grabbed.
  const KeyCode kc = keycode(keysym);
  // While grabbed, the server runs no other client's requests; the fake events are
  // delivered to the focus of the moment they are handled.
  XGrabServer(dpy_);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  Window focus = None;
  int revert = 0;
  // The server refuses the focus to a window that is not viewable, and that error is ignored, so
  // the focus is read back to learn the outcome.
  XGetInputFocus(dpy_, &focus, &revert);
  const bool focused = focus == w;
  if (focused) {
    // repeats counts the presses after the first: 0 is a plain key press, 3 sends four presses and
    // one release, as auto-repeat does.
    for (int i = 0; i <= repeats; ++i)
      XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    // Handled before the grab ends: the server reads input before each request.
    XSync(dpy_, False);
  }
  // Reached whether or not w got the focus; the sync then makes sure other clients are being
  // served again on return.
  XUngrabServer(dpy_);
  XSync(dpy_, False);
  return focused;
}

// Works for characters that are their own keysym name, such as letters and digits, and for the
// space. Others, such as '-', whose keysym is called minus, make keycode throw. No Shift is
// pressed for capitals.
void X11::type(const std::string& text) {
  for (char c : text) {
    const std::string name = c == ' ' ? std::string("space") : std::string(1, c);
    key(name.c_str());
  }
}

// Goes to whichever window has the focus, without the check that key_while_focused makes.
void X11::hold_key(const char* keysym, int repeats) {
  const KeyCode kc = keycode(keysym);
  for (int i = 0; i <= repeats; ++i)
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
  XSync(dpy_, False);
}

void X11::wm_close(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2; // source: pager / direct user action
  // Addressed to the root with the masks a window manager selects there: this asks the manager to
  // close w. On return the request has been sent, but the window may still be open.
  XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy_, False);
}

void X11::sync() {
  XSync(dpy_, False);
}

bool X11::ping(Window w) {
  // Replies go to the root window; SubstructureNotify lets us see them next
  // to the window manager, which holds SubstructureRedirect.
  XWindowAttributes root_attrs;
  XGetWindowAttributes(dpy_, root_, &root_attrs);
  // XSelectInput replaces this connection's whole mask on the window, so the bits already selected
  // are passed along.
  if (!(root_attrs.your_event_mask & SubstructureNotifyMask))
    XSelectInput(dpy_, root_, root_attrs.your_event_mask | SubstructureNotifyMask);
  const Atom protocols = atom("WM_PROTOCOLS");
  const Atom net_wm_ping = atom("_NET_WM_PING");
  // The serial makes each stamp new, so a late answer to an earlier ping is not taken for this
  // one.
  const long stamp = 0x7e2e0000 + ++ping_serial_; // tells our ping from the WM's
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(net_wm_ping);
  ev.xclient.data.l[1] = stamp;
  ev.xclient.data.l[2] = static_cast<long>(w);
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  XSync(dpy_, False);
  bool answered = false;
  poll_until([&] {
    // Empties the queue up to the answer; events that do not match are dropped.
    while (!answered && XPending(dpy_)) {
      XEvent in;
      XNextEvent(dpy_, &in);
      answered = in.type == ClientMessage && in.xclient.window == root_ &&
                 in.xclient.message_type == protocols &&
                 static_cast<Atom>(in.xclient.data.l[0]) == net_wm_ping &&
                 in.xclient.data.l[1] == stamp;
    }
    return answered;
  });
  return answered;
}

} // namespace e2e
