#include "process.hpp"

#include "poll.hpp"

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
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace

Process::Process(const std::string& path, const SpawnOptions& options) {
  std::string tmpl = std::filesystem::temp_directory_path() / "twoforms-proc.XXXXXX";
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = tmpl;
  stdout_path_ = dir_ + "/stdout";
  stderr_path_ = dir_ + "/stderr";

  std::vector<std::string> env_storage;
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
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(rc));
  }
}

Process::~Process() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool Process::alive() {
  if (status_ || pid_ <= 0)
    return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds deadline) {
  poll_until([this] { return !alive(); }, deadline);
  return status_;
}

void Process::kill() {
  if (pid_ <= 0)
    return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::milliseconds(3000))) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_)
        status_ = status;
    }
  }
  // Leftover children of the group, if any.
  ::kill(-pid_, SIGKILL);
}

bool Process::signal(int sig) {
  return pid_ > 0 && alive() && ::kill(pid_, sig) == 0;
}

std::string Process::stderr_text() const {
  return read_file(stderr_path_);
}
std::string Process::stdout_text() const {
  return read_file(stdout_path_);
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
  for (; it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

} // namespace e2e

// On the sanitizer build: the test client's own allocations through libatspi and GLib are not
// what these tests check, and their leak stacks stop inside GLib, where nothing can attribute
// them. The program under test is checked for memory errors here; the layer's own tests check
// it for leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
