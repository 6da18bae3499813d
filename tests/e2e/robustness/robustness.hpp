#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "layout.hpp"
#include "process.hpp"
#include "walk.hpp"
#include "x11.hpp"

namespace e2e {

// The program under test, its stderr shown with a failed test.
inline const SpawnOptions kReported = [] {
  SpawnOptions options;
  options.stderr_on_failure = true;
  return options;
}();

// An X server of the test's own (Xvfb), optionally with openbox, for tests
// that kill or replace them. While it lives, DISPLAY and
// TWOFORMS_E2E_DISPLAY name it, so X11 and spawned programs use it; the
// wrapper's display comes back afterwards.
class PrivateDisplay {
public:
  explicit PrivateDisplay(bool window_manager, std::vector<std::string> xvfb_args = {});
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return !name_.empty(); }
  Process& server() { return *server_; }
  // Kills the X server at once (SIGKILL), as a crash would.
  void kill_server();
  // Kills the window manager (SIGKILL) and waits until it is gone, for the server too.
  void kill_window_manager();
  // Starts openbox and waits until it manages the screen; false if it did not.
  bool start_window_manager();

private:
  std::string name_;
  std::string saved_display_, saved_marker_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> wm_;
};

// Windows the X server holds for the client with this pid, from the
// X-Resource extension: exact, hidden and helper windows included.
std::optional<long> x_window_count(Display* dpy, pid_t pid);

// Number of UTF-8 code points (what the toolkit's entry counts as characters).
size_t code_points(const std::string& utf8);
// The first n code points of utf8.
std::string first_code_points(const std::string& utf8, size_t n);

} // namespace e2e
