// twoforms-gate BROADWAYD_SOCKET
// Serves broadwayd's HTTP Unix socket on 127.0.0.1 to the holder of a per-launch secret.
// Prints the address with the secret, once, as the only line on standard output, then
// closes standard output; everything else goes to standard error. Ends on SIGTERM, SIGINT
// or SIGHUP, and when its parent ends.
#include "Gate.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

gboolean Quit(gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// The secret leaves the process through this one write. Standard output is then
// pointed at /dev/null, so nothing else can follow it down the same pipe.
bool PrintOnceAndClose(const std::string& line) {
  bool written = std::fputs((line + "\n").c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return written;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BROADWAYD_SOCKET\n", argv[0]);
    return 2;
  }
  // If whoever started the gate dies without stopping it, the gate goes too.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, Quit, loop);
  int status = 0;
  try {
    gate::Gate gate(argv[1]);
    gate.Listen();
    if (!PrintOnceAndClose(gate.TokenAddress())) {
      std::fprintf(stderr, "twoforms-gate: cannot write the address\n");
      status = 1;
    } else {
      g_main_loop_run(loop);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twoforms-gate: %s\n", e.what());
    status = 1;
  }
  g_main_loop_unref(loop);
  return status;
}
