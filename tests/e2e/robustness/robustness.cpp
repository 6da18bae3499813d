/*
 * Gives tests an X server they can kill, and counts X windows and UTF-8 characters for them. The
 * constructor starts Xvfb, learns its display number, points the environment at it and only then
 * starts openbox, which is found through the same name. An empty name marks a failed start. The
 * destructor puts the environment back, so objects of this type must be destroyed in reverse order
 * of creation.
 */
#include "robustness.hpp"

#include <X11/extensions/XRes.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "poll.hpp"

namespace e2e {

namespace {

// Unset and empty look the same here, so restore_env() unsets a variable that was set but empty.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void restore_env(const char* name, const std::string& value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

// A window manager owns the WM_Sn selection while it runs, and the server drops it with the
// window manager's connection. Root properties such as _NET_SUPPORTING_WM_CHECK outlive a
// killed one, so they tell nothing about a restart.
bool wm_running(Display* dpy) {
  // Screen 0 gives "WM_S0".
  const std::string selection = "WM_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

} // namespace

PrivateDisplay::PrivateDisplay(bool window_manager, std::vector<std::string> xvfb_args) {
  saved_display_ = env_or_empty("DISPLAY");
  saved_marker_ = env_or_empty("TWOFORMS_E2E_DISPLAY");
  // -displayfd 1: the display number arrives on the process's stdout.
  SpawnOptions options;
  options.args = {"-displayfd",   "1",         "-screen", "0",
                  "1280x1024x24", "-nolisten", "tcp",     "-noreset"};
  options.args.insert(options.args.end(), xvfb_args.begin(), xvfb_args.end());
  server_ = std::make_unique<Process>("/usr/bin/Xvfb", options);
  std::string number;
  poll_until([&] {
    const std::string out = server_->stdout_text();
    // Waits for the newline because output may arrive in pieces: "12" could be the start of
    // "123\n".
    if (out.find('\n') != std::string::npos)
      number = out.substr(0, out.find('\n'));
    return !number.empty() || !server_->alive();
  });
  if (number.empty())
    return;
  name_ = ":" + number;
  // Set before openbox starts; if that start fails, both variables keep naming this server until
  // the destructor runs.
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("TWOFORMS_E2E_DISPLAY", name_.c_str(), 1);
  if (window_manager && !start_window_manager())
    name_.clear();
}

PrivateDisplay::~PrivateDisplay() {
  // The window manager goes first, while its server still runs.
  wm_.reset();
  server_.reset();
  restore_env("DISPLAY", saved_display_);
  restore_env("TWOFORMS_E2E_DISPLAY", saved_marker_);
}

void PrivateDisplay::kill_server() {
  ::kill(server_->pid(), SIGKILL);
  server_->wait_exit(kDeadline);
}

void PrivateDisplay::kill_window_manager() {
  if (!wm_)
    return;
  ::kill(wm_->pid(), SIGKILL);
  wm_->wait_exit(kDeadline);
  wm_.reset();
  // Gone for the server too: it has put the windows back on the root window.
  if (Display* dpy = XOpenDisplay(name_.c_str())) {
    poll_until([&] { return !wm_running(dpy); });
    XCloseDisplay(dpy);
  }
}

bool PrivateDisplay::start_window_manager() {
  SpawnOptions options;
  // The same window manager settings as the wrapper's.
  options.args = {"--sm-disable", "--config-file", TEST_OPENBOX_CONFIG};
  wm_ = std::make_unique<Process>("/usr/bin/openbox", options);
  Display* dpy = XOpenDisplay(name_.c_str());
  if (!dpy)
    return false;
  // The poll also ends when openbox exits, hence the second alive() check. After a kill,
  // kill_window_manager() has already waited for the old selection owner to vanish, so an owner
  // seen here is the new one.
  const bool up = poll_until([&] { return wm_running(dpy) || !wm_->alive(); }) && wm_->alive();
  XCloseDisplay(dpy);
  return up;
}

std::optional<long> x_window_count(Display* dpy, pid_t pid) {
  XResClientIdSpec wanted{0, XRES_CLIENT_ID_PID_MASK};
  long n_ids = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(dpy, 1, &wanted, &n_ids, &ids) != Success)
    return std::nullopt;
  std::optional<XID> base;
  for (long i = 0; i < n_ids; ++i)
    if (XResGetClientPid(&ids[i]) == pid)
      base = ids[i].spec.client;
  XResClientIdsDestroy(n_ids, ids);
  if (!base)
    return std::nullopt;
  int n_types = 0;
  XResType* types = nullptr;
  if (!XResQueryClientResources(dpy, *base, &n_types, &types))
    return std::nullopt;
  const Atom window = XInternAtom(dpy, "WINDOW", False);
  long count = 0;
  // A client without a WINDOW entry yields 0, whereas a failed query or unknown pid yields
  // nullopt.
  for (int i = 0; i < n_types; ++i)
    if (types[i].resource_type == window)
      count = types[i].count;
  XFree(types);
  return count;
}

size_t code_points(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    n += (c & 0xC0) != 0x80;
  return n;
}

std::string first_code_points(const std::string& utf8, size_t n) {
  size_t seen = 0;
  // Cuts where code point n+1 starts, never inside one: for 65 CC 81 61 and n = 2 it stops at
  // index 3. Shorter text comes back whole.
  for (size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == n)
      return utf8.substr(0, i);
  return utf8;
}

} // namespace e2e
