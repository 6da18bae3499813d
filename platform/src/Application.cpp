#include "platform/Application.h"

#include "Callback.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Forms.h"
#include "platform/Startup.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

TApplication& Application = *new TApplication;

namespace {

// Our buttons have an exact size; the theme's padding must leave their text room in it.
constexpr char ControlStyle[] = "button.platform-button { padding: 0 6px; }";

// The program name comes from the executable, not from the command line, which is not read.
std::string ExecutableName() {
  g_autofree char* path = g_file_read_link("/proc/self/exe", nullptr);
  if (path == nullptr)
    return "application";
  g_autofree char* name = g_path_get_basename(path);
  return name;
}

std::string MissingDisplayMessage() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const bool none = (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
  if (none && g_getenv("GDK_BACKEND") == nullptr)
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string message = "cannot open display";
  if (x11 != nullptr && *x11 != '\0')
    message += " \"" + std::string(x11) + "\"";
  if (wayland != nullptr && *wayland != '\0')
    message += std::string(x11 != nullptr && *x11 != '\0' ? " or" : "") + " \"" + wayland + "\"";
  return message;
}

// Below this limit on open files the toolkit may run short of descriptors; it aborts then.
constexpr rlim_t LowDescriptorLimit = 64;
// What a low limit is raised to, as far as the hard limit allows: the usual default.
constexpr rlim_t RaisedDescriptorLimit = 1024;
// Free descriptors the program needs to reach its dialog: the display, the session and
// accessibility buses, GLib's wake-ups and the files it reads meanwhile take 6 at most
// on a plain X session; the rest is room for input methods and other back ends.
constexpr rlim_t NeededDescriptors = 16;

// Raises a low limit on open files, or throws when it stays too low. Only a low limit costs
// more than one system call.
void EnsureDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= LowDescriptorLimit)
    return;
  const rlim_t raised = std::min(limit.rlim_max, RaisedDescriptorLimit);
  if (raised > limit.rlim_cur) {
    limit.rlim_cur = raised;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
      getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= LowDescriptorLimit)
    return;
  // Descriptors open already (inherited ones too) leave fewer under the limit.
  rlim_t unused = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
    unused += fcntl(static_cast<int>(fd), F_GETFD) == -1;
  if (unused < NeededDescriptors)
    throw EResourceLimitError("too few file descriptors: " + std::to_string(unused) +
                              " free under the limit of " + std::to_string(limit.rlim_cur) +
                              ", and " + std::to_string(NeededDescriptors) + " are needed");
}

#ifdef GDK_WINDOWING_X11
// Xlib calls this when the connection to the X server breaks, and ends the process when it
// returns. Report it like any other failure of the display, then leave at once: nothing
// can be drawn or cleaned up without the server, so not even a failure to say why goes to
// the error dialog.
int OnDisplayLost(Display* display) noexcept {
  detail::GuardedToStandardError([display] {
    const char* name = DisplayString(display);
    ReportUnhandledException(std::make_exception_ptr(EDisplayError(
        std::string("lost the connection to display \"") + (name ? name : "") + "\"")));
  });
  _exit(1);
}
#endif

} // namespace

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Initialize() {
  if (g_get_prgname() == nullptr)
    g_set_prgname(ExecutableName().c_str());
  EnsureDescriptors();
  // Nothing here draws with OpenGL; probing it at start-up is work for nothing and, if the display
  // goes away meanwhile, crashes inside the GL library.
  g_setenv("GDK_GL", "disable", FALSE);
#ifdef GDK_WINDOWING_X11
  // GDK's X11 display class puts in its own handler for a lost connection, which may leave
  // without a word, when it is first used. Use it first, so that ours stays in place from
  // before the display is opened.
  g_type_class_unref(g_type_class_ref(GDK_TYPE_X11_DISPLAY));
  XSetIOErrorHandler(OnDisplayLost);
#endif
  if (!gtk_init_check(nullptr, nullptr))
    throw EDisplayError(MissingDisplayMessage());
  // The window class is the program name as it stands, so that it matches the desktop entry.
  // GTK's initialisation capitalises it, so this comes after.
  gdk_set_program_class(g_get_prgname());

  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, ControlStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
}

void TApplication::Run() {
  for (const auto& create : autoCreate_) {
    TForm* form = create();
    if (mainForm_ == nullptr)
      mainForm_ = form;
  }
  autoCreate_.clear();
  if (mainForm_ != nullptr)
    mainForm_->Show();
  while (!terminated_)
    g_main_context_iteration(nullptr, TRUE);
}

void TApplication::Terminate() {
  terminated_ = true;
  g_main_context_wakeup(nullptr);
}

void TApplication::HandleException(std::exception_ptr Error) noexcept {
  try {
    ShowErrorDialog(DescribeException(Error).Message);
  } catch (...) {
    // Nothing is left to show it with; standard error is the last resort.
    ReportUnhandledException(Error);
  }
}

} // namespace platform
