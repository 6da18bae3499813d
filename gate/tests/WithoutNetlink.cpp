// without_netlink ERRNO PROGRAM [ARGS...]
// Runs PROGRAM where socket(AF_NETLINK, ...) fails with ERRNO (a number), as under a seccomp
// filter of a container or service manager that forbids netlink sockets.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
// System call numbers differ between architectures, so the filter compares this value before it
// trusts the number.
constexpr unsigned ThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ThisArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned ThisArch = AUDIT_ARCH_I386;
#else
#error "without_netlink: no audit architecture for this target"
#endif

constexpr unsigned Offset(std::size_t offset) {
  return static_cast<unsigned>(offset);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ERRNO PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const unsigned error = static_cast<unsigned>(std::atoi(argv[1]));
  // The last two numbers of a jump say how many instructions to skip when the comparison holds and
  // when it fails. A call other than socket skips 3, landing on the final ALLOW; a socket of
  // another family skips 1 to the same place. Only AF_NETLINK falls through to the ERRNO result.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset(offsetof(seccomp_data, arch))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ThisArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset(offsetof(seccomp_data, nr))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset(offsetof(seccomp_data, args[0]))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
  // first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "without_netlink: seccomp: %s\n", std::strerror(errno));
    return 2;
  }
  // The filter survives execv, so PROGRAM and its children run under it. There is no PATH search,
  // and execv returns only on failure.
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "without_netlink: %s: %s\n", argv[2], std::strerror(errno));
  return 2;
}
