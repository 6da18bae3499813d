/*
 * Starts child programs, watches them and cleans up after them, and reads process figures from
 * /proc. A Process spawns its child in the constructor with its output going to files in a
 * temporary directory and registers itself by pid; its destructor ends the process group, hands
 * the stderr to the failure listener and then deletes the directory. alive looks at the child's
 * state without reaping it, and wait_exit, signal and kill build on that; only kill reaps. The
 * listener must be added before a child starts, or that child's stderr is not reported.
 */
#include "process.hpp"

#include "poll.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string describe_status(const std::optional<int>& status) {
  if (!status)
    return "still running";
  if (WIFSIGNALED(*status))
    return "killed by signal " + std::to_string(WTERMSIG(*status)) + " (" +
           strsignal(WTERMSIG(*status)) + ")" + (WCOREDUMP(*status) ? ", core dumped" : "");
  return "exit status " + std::to_string(WEXITSTATUS(*status));
}

namespace {

// Prints, when a test fails, the standard error of each reported child: of each
// still running, and of each that ended during the test (its files go with it).
class ProgramStderrOnFailure : public testing::EmptyTestEventListener {
public:
  void started(const Process* process) { running_.insert(process); }
  // Runs from the destructor while the stderr file still exists. The text is copied because both
  // the object and the file are gone by the time the test's result is known.
  void ended(const Process* process) {
    if (running_.erase(process) != 0)
      ended_.push_back(report(*process));
  }

  void OnTestStart(const testing::TestInfo&) override { ended_.clear(); }
  void OnTestEnd(const testing::TestInfo& test) override {
    if (test.result()->Failed()) {
      for (const Process* process : running_)
        std::cerr << report(*process);
      for (const std::string& text : ended_)
        std::cerr << text;
    }
    ended_.clear();
  }

private:
  static std::string report(const Process& process) {
    return "program stderr (pid " + std::to_string(process.pid()) + "):\n" + process.stderr_text() +
           "\n";
  }

  std::set<const Process*> running_;
  std::vector<std::string> ended_;
};

// The test framework owns it once added; none before.
ProgramStderrOnFailure* output_on_failure = nullptr;

// Raw pointers work here because a Process can be neither copied nor moved and takes its entry out
// in its destructor.
std::map<pid_t, Process*>& processes() {
  static std::map<pid_t, Process*> started;
  return started;
}

} // namespace

Process* find_process(pid_t pid) {
  const auto found = processes().find(pid);
  return found != processes().end() ? found->second : nullptr;
}

void add_output_on_failure_listener() {
  if (output_on_failure == nullptr) {
    output_on_failure = new ProgramStderrOnFailure;
    testing::UnitTest::GetInstance()->listeners().Append(output_on_failure);
  }
}

Process::Process(const std::string& path, const SpawnOptions& options) {
  std::string tmpl = std::filesystem::temp_directory_path() / "twoforms-proc.XXXXXX";
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = tmpl;
  stdout_path_ = dir_ + "/stdout";
  stderr_path_ = dir_ + "/stderr";

  std::vector<std::string> env_storage;
  // Inherited entries that are to be unset or replaced are left out, so no old value competes with
  // a new one. A name in both lists ends up with its set_env value.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unset_env)
      drop = drop || name == u;
    for (const auto& [set_name, value] : options.set_env)
      drop = drop || name == set_name;
    if (!drop)
      env_storage.push_back(entry);
  }
  for (const auto& [set_name, value] : options.set_env)
    env_storage.push_back(set_name + "=" + value);
  // envp points into the strings of env_storage, so that vector must be complete by now: growing
  // it later could move them. The same holds for argv and arg_storage.
  std::vector<char*> envp;
  for (auto& e : env_storage)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_storage{path};
  arg_storage.insert(arg_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_storage)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so teardown also reaches anything the program forks.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  // Blocked and ignored signals are inherited across exec. An empty mask and default actions keep
  // the test runner's own settings from shielding the child from SIGTERM.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of reporting it through errno, hence
  // strerror(rc).
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(rc));
  }
  processes()[pid_] = this;
  if (options.stderr_on_failure && output_on_failure != nullptr) {
    output_on_failure->started(this);
    reported_ = true;
  }
}

Process::~Process() {
  kill();
  processes().erase(pid_);
  if (reported_)
    output_on_failure->ended(this);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool Process::alive() {
  if (status_ || pid_ <= 0)
    return false;
  // WNOWAIT leaves the child waitable for kill. With WNOHANG a running child gives success and a
  // si_pid of 0, which counts as alive. For an ended child, exit code 3 becomes status 768 (3 <<
  // 8), and signal 11 with a core dump becomes 139 (11 | 128).
  siginfo_t info{};
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return true;
  // The status as waitpid would give it.
  if (info.si_code == CLD_EXITED)
    status_ = W_EXITCODE(info.si_status, 0);
  else
    status_ = W_EXITCODE(0, info.si_status) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
  return false;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds deadline) {
  poll_until([this] { return !alive(); }, deadline);
  return status_;
}

// Does its work once: reaped_ turns later calls, the destructor's included, into no-ops. The group
// gets SIGTERM and three seconds before SIGKILL. The final waitpid may block, since by then the
// child has exited or been sent SIGKILL. A status already found by alive is kept.
void Process::kill() {
  if (pid_ <= 0 || reaped_)
    return;
  if (alive()) {
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::milliseconds(3000)))
      ::kill(-pid_, SIGKILL);
  }
  // Leftover children of the group, if any. The child is not reaped yet, so
  // the group's id is still ours.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_ && !status_)
    status_ = status;
  reaped_ = true;
}

// alive comes first because a child that has exited but is not yet reaped would still accept the
// signal, and the call would return 0.
bool Process::signal(int sig) {
  return pid_ > 0 && alive() && ::kill(pid_, sig) == 0;
}

std::string Process::stderr_text() const {
  return read_text(stderr_path_);
}
std::string Process::stdout_text() const {
  return read_text(stdout_path_);
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  // In "42 (a) b) S 1 ..." a space follows the last ')', so close + 2 lands on the state S, field
  // 3. The loop skips the ten fields 4 to 13, and the next two are utime and stime.
  std::istringstream fields(line.substr(close + 2));
  ProcStat st;
  fields >> st.state;
  std::string skip;
  for (int field = 4; field <= 13; ++field) // ppid .. cmajflt
    fields >> skip;
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  if (!fields)
    return std::nullopt;
  st.cpu_ticks = utime + stime;
  return st;
}

std::optional<long> rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // A line such as "VmRSS:    5120 kB" gives 5120: stol skips the blanks and stops at the unit. If
  // there is no such line, as for a zombie, the result is nullopt.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return std::nullopt;
}

std::optional<int> fd_count(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec)
    return std::nullopt;
  int n = 0;
  // A failed increment sets the iterator to the end, so the loop stops with the count so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

} // namespace e2e

// On the sanitizer build: the test client's own allocations through libatspi and GLib are not
// what these tests check, and their leak stacks stop inside GLib, where nothing can attribute
// them. The program under test is checked for memory errors here; the layer's own tests check
// it for leaks.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
