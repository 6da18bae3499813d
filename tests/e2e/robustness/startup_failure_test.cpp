// Start-up against a display that refuses the connection or goes away while
// the program connects: a report naming EDisplayError, status 1, no signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "poll.hpp"
#include "robustness.hpp"

namespace e2e {
namespace {

struct Outcome {
  std::optional<int> status; // none: still running at the deadline
  std::string err;
};

std::string describe(const Outcome& o) {
  return describe_status(o.status) + ", stderr: \"" + o.err + "\"";
}

bool reported(const Outcome& o) {
  return o.status && WIFEXITED(*o.status) && WEXITSTATUS(*o.status) == 1 &&
         o.err.find("twoforms: exception platform::EDisplayError: ") != std::string::npos;
}

// How p ends, or that it did not within the deadline: it fails during its start.
Outcome outcome_of(Process& p) {
  const auto status = p.wait_exit(kStartDeadline);
  return {status, p.stderr_text()};
}

Outcome run_against(const std::string& display,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  SpawnOptions options;
  options.set_env = std::move(env);
  options.set_env.emplace_back("DISPLAY", display);
  options.stderr_on_failure = true;
  Process p(TWOFORMS_BINARY, options);
  return outcome_of(p);
}

// A stand-in X server on the abstract socket of a free display number, so
// nothing appears in the file system. What it does with each connection is
// up to `serve`.
class FakeServer {
public:
  explicit FakeServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    for (int n = 700; n < 800 && fd_ < 0; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(addr.sun_path + 1, path.data(), path.size()); // sun_path[0] = 0: abstract
      const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + path.size();
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
    if (fd_ >= 0)
      thread_ = std::thread([this] {
        for (;;) {
          int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0 || stop_)
            break;
          ++connections_;
          serve_(c);
          close(c);
        }
      });
  }
  ~FakeServer() {
    stop_ = true;
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      thread_.join();
      close(fd_);
    }
  }
  const std::string& display() const { return display_; }
  int connections() const { return connections_; }

private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::string display_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
};

// The connection setup reply for "Failed", with a reason, as an X server
// sends it when it refuses a client.
void refuse(int fd) {
  char request[512];
  if (read(fd, request, sizeof request) <= 0)
    return;
  const std::string reason = "refused by the test";
  std::string reply(8, '\0');
  reply[1] = static_cast<char>(reason.size());
  reply[2] = 11; // protocol 11.0, little-endian like the request
  const size_t padded = (reason.size() + 3) / 4 * 4;
  reply[6] = static_cast<char>(padded / 4);
  reply += reason + std::string(padded - reason.size(), '\0');
  (void)!write(fd, reply.data(), reply.size());
}

TEST(RefusedDisplay, NobodyListens) {
  std::string display;
  {
    PrivateDisplay gone(false);
    ASSERT_TRUE(gone.ok());
    display = gone.name();
    gone.server().kill(); // SIGTERM: the server removes its socket
  }
  const Outcome o = run_against(display);
  EXPECT_TRUE(reported(o)) << describe(o);
}

TEST(RefusedDisplay, StaleSocketOfCrashedServer) {
  PrivateDisplay crashed(false);
  ASSERT_TRUE(crashed.ok());
  crashed.kill_server(); // SIGKILL leaves the socket file behind
  const Outcome o = run_against(crashed.name());
  EXPECT_TRUE(reported(o)) << describe(o);
}

TEST(RefusedDisplay, ServerTakesTheConnectionThenFailsIt) {
  const struct {
    const char* how;
    void (*serve)(int fd);
  } servers[] = {
      {"closes it at once", [](int) {}},
      {"refuses the setup", refuse},
  };
  for (const auto& [how, serve] : servers) {
    SCOPED_TRACE(how);
    FakeServer server(serve);
    ASSERT_FALSE(server.display().empty()) << "no free display number";
    const Outcome o = run_against(server.display());
    EXPECT_GE(server.connections(), 1);
    EXPECT_TRUE(reported(o)) << describe(o);
  }
}

TEST(RefusedDisplay, RealServerDeniesUnauthorisedClient) {
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string auth = dir + "/server.auth", empty = dir + "/client.auth";
  ASSERT_EQ(std::system(("xauth -q -f " + auth +
                         " add :0 MIT-MAGIC-COOKIE-1 0123456789abcdef0123456789abcdef")
                            .c_str()),
            0);
  std::ofstream{empty};
  PrivateDisplay locked(false, {"-auth", auth});
  ASSERT_TRUE(locked.ok());
  const Outcome o = run_against(locked.name(), {{"XAUTHORITY", empty}});
  EXPECT_TRUE(reported(o)) << describe(o);
}

// Time from launch until Form1 is viewable on a fresh display: the span
// within which the server is made to vanish.
std::chrono::microseconds time_to_window() {
  PrivateDisplay display(false);
  if (!display.ok())
    return {};
  X11 x;
  const auto start = std::chrono::steady_clock::now();
  Process p(TWOFORMS_BINARY, kReported);
  if (!poll_until([&] { return viewable_titled(x, p.pid(), "Form1") != 0; }, kStartDeadline))
    return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The server dies at points spread over the whole start-up, so some land in
// the toolkit's own display set-up, before the program's handler is in place.
TEST(DisplayVanishes, DuringStartUpAtAnyMoment) {
  const auto span = time_to_window();
  ASSERT_GT(span.count(), 0) << "calibration run never showed Form1";
  constexpr int kSteps = 30;
  std::map<std::string, int> outcomes;
  for (int step = 0; step <= kSteps; ++step) {
    const auto delay = span * step / (kSteps - 4); // a little past the first window too
    PrivateDisplay display(false);
    ASSERT_TRUE(display.ok());
    Process p(TWOFORMS_BINARY, kReported);
    // The delay is the experiment's variable, not a wait for anything.
    std::this_thread::sleep_for(delay);
    display.kill_server();
    const Outcome o = outcome_of(p);
    EXPECT_TRUE(reported(o)) << "server killed " << delay.count() / 1000.0
                             << " ms after launch: " << describe(o);
    ++outcomes[describe_status(o.status)];
  }
  std::cout << "outcomes over " << kSteps + 1 << " runs (start-up " << span.count() / 1000
            << " ms):\n";
  for (const auto& [kind, n] : outcomes)
    std::cout << "  " << n << " x " << kind << "\n";
}

} // namespace
} // namespace e2e
