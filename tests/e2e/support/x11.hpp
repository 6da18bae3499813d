#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.width << "x" << s.height;
  }
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  Size size() const { return {width, height}; }
  friend bool operator==(const Rect&, const Rect&) = default;
  // How test failures print it.
  friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  }
};

// The only window of the list, else 0.
Window single(const std::vector<Window>& windows);

// Whether a list of names (atoms, titles) holds this one.
bool contains(const std::vector<std::string>& names, const std::string& name);

struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

// A connection to the private test display, with the queries and synthetic
// input the tests need. Refuses any display other than the one the
// with-test-display.sh wrapper started.
class X11 {
public:
  X11();
  ~X11();
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;

  Display* display() const { return dpy_; }
  Window root() const { return root_; }
  int screen_width() const;
  int screen_height() const;

  // Top-level client windows owned by pid (by _NET_WM_PID), mapped or not.
  std::vector<Window> client_windows(pid_t pid);
  // Those for which keep holds.
  std::vector<Window> client_windows(pid_t pid, const std::function<bool(Window)>& keep);
  std::vector<Window> windows_titled(pid_t pid, const std::string& title);
  std::vector<Window> viewable_windows(pid_t pid);
  // Those that are dialogs by their window type, over any window.
  std::vector<Window> dialogs(pid_t pid);
  // The one viewable dialog of pid that is transient for parent, else 0.
  Window viewable_dialog(pid_t pid, Window parent);

  std::string title(Window w);
  // By its window type, as the toolkit sets it for a dialog.
  bool is_dialog(Window w);
  bool exists(Window w);
  bool viewable(Window w);
  bool unmapped(Window w);
  Rect client_rect(Window w); // client area, position in root coordinates
  std::optional<XSizeHints> normal_hints(Window w);
  std::optional<Window> transient_for(Window w);
  std::pair<std::string, std::string> wm_class(Window w);
  std::vector<std::string> atom_names(Window w, const char* property);
  std::optional<FrameExtents> frame_extents(Window w);
  // Shown in a window manager's frame: viewable, its parent not the root window. Its frame
  // extents are no proof: the property outlives the window manager that set it.
  bool framed(Window w);
  // A 32-bit property of any type, as longs.
  std::vector<long> longs(Window w, const char* property);
  std::optional<Window> active_window();

  // Left-button clicks at a root position; count > 1 sends them back to back.
  void click_at(int root_x, int root_y, int count = 1);
  void click_in(Window w, int x, int y, int count = 1);
  // At the centre of r, given in w's client coordinates (root's: screen coordinates).
  void click_center(Window w, const Rect& r, int count = 1);
  // keysym by name ("Return", "o", "Escape"), with modifier keysyms held.
  void key(const char* keysym, std::initializer_list<const char*> modifiers = {});
  // The key pressed (`repeats` more presses as if held) and released while the server is
  // held with the input focus on w, so that nobody (the window manager) can move the focus
  // before the key lands. Sends nothing and returns false if w does not take the focus.
  bool key_while_focused(Window w, const char* keysym, int repeats = 0);
  // Lower-case letters, digits and spaces only.
  void type(const std::string& text);
  // A key held down: one press, `repeats` more presses as the server's
  // auto-repeat sends them, then the release.
  void hold_key(const char* keysym, int repeats);
  // Asks the window manager to close w, as a pager or title-bar button would.
  void wm_close(Window w);
  void sync();
  // Round trip through the client owning w: sends _NET_WM_PING and waits for
  // the answer. The toolkit answers while reading its X events in order, so
  // once it replies it has handled all input sent to it before.
  bool ping(Window w);

private:
  std::optional<std::vector<unsigned char>> property(Window w, Atom prop, Atom type, int* format,
                                                     unsigned long* count);
  Atom atom(const char* name);
  KeyCode keycode(const char* keysym);
  void collect(Window w, pid_t pid, std::vector<Window>& out);

  Display* dpy_ = nullptr;
  Window root_ = 0;
  long ping_serial_ = 0;
};

} // namespace e2e
