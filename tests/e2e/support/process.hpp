#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program.hpp"

namespace e2e {

struct SpawnOptions {
  std::vector<std::string> args;      // argv[1..]
  std::vector<std::string> unset_env; // names removed from the inherited environment
  std::vector<std::pair<std::string, std::string>> set_env; // added or replaced
  // A failed test prints this child's stderr (see add_output_on_failure_listener).
  bool stderr_on_failure = false;
};

// Makes a failed test print the standard error of each child started with
// stderr_on_failure that lived during it. The test program's main calls it once.
void add_output_on_failure_listener();

// A child process in its own process group; stdout and stderr go to temp
// files. The destructor kills the whole group and reaps the child.
class Process {
public:
  Process(const std::string& path, const SpawnOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // False once the child has exited. It stays unreaped until kill, so that its
  // id and its process group's cannot pass to another process before then.
  bool alive();
  // Waits until the child exits; its wait status, or nothing at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline);
  // Ends the group (SIGTERM, then SIGKILL) and reaps the child.
  void kill();
  // Sends sig to the child alone (not its group); false if it is gone.
  bool signal(int sig);
  std::string stderr_text() const;
  std::string stdout_text() const;

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool reaped_ = false;
  bool reported_ = false;
  std::string dir_;
  std::string stdout_path_;
  std::string stderr_path_;
};

// The Process of this test program that runs as pid, else nullptr.
Process* find_process(pid_t pid);

// A wait status as a failure message gives it: "exit status 1", "killed by signal 11
// (Segmentation fault), core dumped"; "still running" for none.
std::string describe_status(const std::optional<int>& status);

// A file's whole content, "" if it cannot be read.
std::string read_text(const std::string& path);

struct ProcStat {
  char state = '?';                 // R, S, D, Z, T, ...
  unsigned long long cpu_ticks = 0; // utime + stime, in clock ticks
};

std::optional<ProcStat> read_proc_stat(pid_t pid);

// Resident set size in KiB (VmRSS of /proc/PID/status).
std::optional<long> rss_kib(pid_t pid);
// Number of open file descriptors (entries of /proc/PID/fd).
std::optional<int> fd_count(pid_t pid);

} // namespace e2e
