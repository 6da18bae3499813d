// gtest before Xlib, whose macros (None, Bool) its names would meet.
#include <gtest/gtest.h>

#include "twoforms.hpp"

#include <unistd.h>

#include <sstream>

#ifndef TWOFORMS_BINARY
#error "TWOFORMS_BINARY must name the program under test"
#endif

namespace e2e {

namespace {
SpawnOptions launch_options(std::vector<std::string> args) {
  SpawnOptions options;
  options.args = std::move(args);
  options.stderr_on_failure = true;
  // The toolkit's accessibility bridge opens a private peer-to-peer socket
  // in the runtime dir when it can; libatspi then receives every event on it
  // and can deadlock in its own handlers. Without a usable runtime dir all
  // AT-SPI traffic goes through the accessibility bus instead.
  options.set_env.emplace_back("XDG_RUNTIME_DIR", "/dev/null/no-peer-to-peer");
  return options;
}
} // namespace

std::string describe_program(X11& x, pid_t pid) {
  std::ostringstream out;
  Process* process = find_process(pid);
  // When alive returns false it has already stored the exit status, so wait_exit with a zero
  // deadline hands it over at once.
  out << "program (pid " << pid << "): "
      << (process == nullptr ? "not started here"
          : process->alive() ? "still running"
                             : describe_status(process->wait_exit({})))
      << "\nits windows:";
  const std::vector<Window> windows = x.client_windows(pid);
  for (Window w : windows)
    out << " \"" << x.title(w) << "\"" << (x.is_dialog(w) ? " (dialog)" : "")
        << (x.viewable(w) ? "" : " (not viewable)") << ";";
  if (windows.empty())
    out << " none";
  for (const std::string& alert : a11y::alert_texts(a11y::find_app(pid).get()))
    out << "\nerror dialog " << alert;
  if (process != nullptr) {
    const std::string text = process->stderr_text();
    out << "\nits stderr:" << (text.empty() ? " (empty)" : "\n" + text);
  }
  return out.str();
}

Twoforms::Twoforms(std::vector<std::string> args)
    : process_(std::make_unique<Process>(TWOFORMS_BINARY, launch_options(std::move(args)))) {
  a11y::init();
}

Twoforms::Twoforms(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> set_env,
                   std::vector<std::string> unset_env)
    : process_(std::make_unique<Process>(TWOFORMS_BINARY, [&] {
        SpawnOptions options = launch_options(std::move(args));
        for (auto& [name, value] : set_env) {
          // Process adds each set_env entry to the environment as it stands, so the default
          // XDG_RUNTIME_DIR has to go before a caller's own value is added. Of repeated names the
          // last one wins.
          std::erase_if(options.set_env,
                        [&name = name](const auto& kv) { return kv.first == name; });
          options.set_env.emplace_back(name, value);
        }
        options.unset_env = std::move(unset_env);
        return options;
      }())) {
  a11y::init();
}

Window Twoforms::wait_viewable(const std::string& title, std::chrono::milliseconds deadline) {
  Window found = 0;
  poll_until(
      [&] {
        // Two windows with this title count as none, and polling goes on until just one is left. A
        // program that has exited ends the wait early, as no window can come from it any more.
        auto ws = windows(title);
        found = ws.size() == 1 && x_.viewable(ws[0]) ? ws[0] : 0;
        return found != 0 || !process_->alive();
      },
      deadline);
  if (found == 0)
    ADD_FAILURE() << "no single viewable window \"" << title << "\"\n"
                  << describe_program(x_, pid());
  return found;
}

Window Twoforms::wait_dialog(Window parent) {
  Window found = 0;
  // The dialog found last is kept in found by the assignment inside the condition; it stays 0 if
  // the program exits or the deadline passes first.
  poll_until(
      [&] { return (found = x_.viewable_dialog(pid(), parent)) != 0 || !process_->alive(); });
  if (found == 0)
    ADD_FAILURE() << "no single viewable dialog over window " << parent << "\n"
                  << describe_program(x_, pid());
  return found;
}

// Looks the root up once and keeps it in app_, which owns it, so the caller must not release the
// pointer. A failed search leaves app_ empty: the result is null and the next call searches again.
AtspiAccessible* Twoforms::app() {
  if (!app_)
    poll_until([&] {
      app_ = a11y::find_app(pid());
      return app_ != nullptr || !process_->alive();
    });
  return app_.get();
}

Acc Twoforms::widget(const std::string& title, const std::string& name,
                     std::initializer_list<AtspiRole> roles) {
  Acc window = window_acc(title);
  return window ? a11y::find_named(window.get(), name, roles) : nullptr;
}

std::optional<Rect> Twoforms::rect_in(Window w, AtspiAccessible* widget) {
  auto r = widget ? a11y::extents(widget) : std::nullopt;
  if (!r)
    return std::nullopt;
  // The extents are in screen coordinates. A widget at 130,90 in a client area that starts at
  // 100,50 gives 30,40; its size is unchanged.
  const Rect client = x_.client_rect(w);
  return Rect{r->x - client.x, r->y - client.y, r->width, r->height};
}

// The click goes through the root window because the rectangle is relative to the screen. Without
// extents there is no click.
void Twoforms::click_center(AtspiAccessible* widget, int count) {
  if (auto r = a11y::extents(widget))
    x_.click_center(x_.root(), *r, count);
}

// Pings only the first of the program's windows; with no window there is nothing to ask and the
// result is false.
bool Twoforms::settle() {
  const auto ws = x_.client_windows(pid());
  return !ws.empty() && x_.ping(ws.front());
}

// Returns "" for an idle program, else a description of the problem. It first waits for state S,
// so that work still under way is not measured, then compares the CPU ticks before and after one
// second.
std::string Twoforms::idle_problem() {
  std::optional<ProcStat> st;
  poll_until([&] {
    st = read_proc_stat(pid());
    return !st || st->state == 'S';
  });
  if (!st)
    return "process is gone";
  if (st->state != 'S')
    return std::string("process never went to sleep, state ") + st->state;
  const long hz = sysconf(_SC_CLK_TCK);
  const auto before = st->cpu_ticks;
  pump_for(std::chrono::milliseconds(1000));
  st = read_proc_stat(pid());
  if (!st)
    return "process is gone";
  // A busy loop would use about hz ticks here; an idle GUI almost none.
  const auto used = st->cpu_ticks - before;
  // The limit is a fifth of one second's ticks: with hz at 100, 20 used ticks pass and 21 are
  // reported.
  if (used > static_cast<unsigned long long>(hz / 5)) {
    std::ostringstream msg;
    msg << "process used " << used << " of " << hz << " clock ticks in one second";
    return msg.str();
  }
  return {};
}

} // namespace e2e
