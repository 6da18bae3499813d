// twoforms_gate BROADWAYD_SOCKET
// Serves broadwayd's HTTP Unix socket on a loopback address of its own to the holder of a
// per-launch secret. Prints the address with the secret, once, as the only line on standard output,
// then points standard output at /dev/null; everything else goes to standard error. Ends on
// SIGTERM, SIGINT or SIGHUP, and when its parent ends.
#include "Gate.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The secret leaves the process through this one write.
bool PrintOnceAndClose(const std::string& line) {
  bool written = std::fputs((line + "\n").c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return written;
}

// A last line when the gate ends, given a second at most: whoever should read it may not.
void SayWhy(const std::string& line) {
  pollfd err{STDERR_FILENO, POLLOUT, 0};
  if (poll(&err, 1, 1000) == 1 && (err.revents & POLLOUT) != 0) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
  }
}

// Each connection may hold two descriptors (the browser's and broadwayd's); some are kept
// for the listener and standard streams, so that the cap is reached before the limit.
std::size_t ConnectionCap(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return wanted;
  const auto usable = limit.rlim_cur > 16 ? (limit.rlim_cur - 16) / 2 : 1;
  return std::min<std::size_t>(wanted, std::max<std::size_t>(usable, 1));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BROADWAYD_SOCKET\n", argv[0]);
    return 2;
  }
  // If whoever started the gate dies without stopping it, even by SIGKILL, the gate goes
  // too; a parent gone before this call is caught by the check after it.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent)
    return 1;
  std::signal(SIGPIPE, SIG_IGN);
  // A header block of a megabyte is read into a buffer of its own: freed, it goes back to
  // the system rather than staying in the heap.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  try {
    boost::asio::io_context io(1);
    gate::Limits limits;
    limits.connections = ConnectionCap(limits.connections);
    gate::Gate gate(io, argv[1], limits);
    gate.Listen();
    boost::asio::signal_set stop(io, SIGTERM, SIGINT, SIGHUP);
    stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    if (!PrintOnceAndClose(gate.TokenAddress())) {
      std::fprintf(stderr, "twoforms-gate: cannot write the address\n");
      return 1;
    }
    gate.Run();
    stop.cancel();
    gate.Shutdown();
    gate.DrainLog(std::chrono::seconds(1));
    return gate.ExitStatus();
  } catch (const std::exception& e) {
    SayWhy(std::string("twoforms-gate: ") + e.what());
    return 1;
  }
}
