#include "PeerOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gate {

namespace {

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

private:
  int fd_;
};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

OwnerLookup Failed(const char* step, int error) {
  OwnerLookup lookup;
  lookup.error = error;
  lookup.step = step;
  return lookup;
}

// An IPv4 address as an IPv6 socket holds it: ::ffff:a.b.c.d, in network order.
void Mapped(__be32 (&words)[4], in_addr_t address) {
  words[0] = 0;
  words[1] = 0;
  words[2] = htonl(0xffff);
  words[3] = address;
}

// Whether the kernel's `id` of a socket of `family` names the client's socket: its own
// address `client`, its peer `server`.
bool IsClientSocket(unsigned char family, const inet_diag_sockid& id, const sockaddr_in& client,
                    const sockaddr_in& server) {
  if (id.idiag_sport != client.sin_port || id.idiag_dport != server.sin_port)
    return false;
  if (family == AF_INET)
    return id.idiag_src[0] == client.sin_addr.s_addr && id.idiag_dst[0] == server.sin_addr.s_addr;
  if (family != AF_INET6)
    return false;
  __be32 src[4];
  __be32 dst[4];
  Mapped(src, client.sin_addr.s_addr);
  Mapped(dst, server.sin_addr.s_addr);
  return std::memcmp(id.idiag_src, src, sizeof(src)) == 0 &&
         std::memcmp(id.idiag_dst, dst, sizeof(dst)) == 0;
}

// Asks for one exact socket, not a dump: source and destination as the client's socket sees
// them, in the address family of the question.
OwnerLookup Ask(int diag, unsigned char family, const sockaddr_in& client,
                const sockaddr_in& server) {
  Request request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = family;
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = client.sin_port;
  request.body.id.idiag_dport = server.sin_port;
  if (family == AF_INET) {
    request.body.id.idiag_src[0] = client.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = server.sin_addr.s_addr;
  } else {
    Mapped(request.body.id.idiag_src, client.sin_addr.s_addr);
    Mapped(request.body.id.idiag_dst, server.sin_addr.s_addr);
  }
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = sendto(diag, &request, sizeof(request), 0,
                              reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
  if (sent < 0)
    return Failed("sendto(NETLINK_SOCK_DIAG)", errno);
  if (sent != static_cast<ssize_t>(sizeof(request)))
    return Failed("sendto(NETLINK_SOCK_DIAG)", EMSGSIZE);

  // The kernel answers within the send; nothing there means no answer.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = recv(diag, reply, sizeof(reply), MSG_DONTWAIT);
  if (got < 0)
    return Failed("recv(NETLINK_SOCK_DIAG)", errno);
  std::size_t left = static_cast<std::size_t>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_seq != request.header.nlmsg_seq)
      continue;
    if (message->nlmsg_type == NLMSG_ERROR &&
        message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
      // No such socket: an answer, not a failure.
      if (error == 0 || error == ENOENT)
        return {};
      return Failed("the socket diagnostics' answer", error);
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // The very socket asked for, and not a listener that happens to hold the client's port.
    if (!IsClientSocket(socketInfo->idiag_family, socketInfo->id, client, server))
      continue;
    // A socket no process holds any more (closed, or down to its time-wait remains) is
    // reported with no inode and, past close, as root's: its owner is not known.
    if (socketInfo->idiag_inode == 0)
      return {};
    OwnerLookup lookup;
    if (socketInfo->idiag_uid == OverflowUser())
      lookup.outsideNamespace = true;
    else
      lookup.user = socketInfo->idiag_uid;
    return lookup;
  }
  return {};
}

} // namespace

OwnerLookup OwnerOfClientSocket(const sockaddr_in& client, const sockaddr_in& server) {
  Descriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.Get() < 0)
    return Failed("socket(AF_NETLINK)", errno);
  // The client's socket may be IPv4, or IPv6 reaching 127.0.0.1 as ::ffff:127.0.0.1 (as
  // Java's HTTP client does); the gate's end is IPv4 either way.
  OwnerLookup lookup = Ask(diag.Get(), AF_INET, client, server);
  if (lookup.user || lookup.outsideNamespace || lookup.error != 0)
    return lookup;
  // A kernel without IPv6 refuses the second question: its socket is then not IPv6.
  OwnerLookup mapped = Ask(diag.Get(), AF_INET6, client, server);
  return mapped.error != 0 ? lookup : mapped;
}

uid_t OverflowUser() {
  static const uid_t overflow = [] {
    unsigned long value = 65534;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/overflowuid", "re")) {
      if (std::fscanf(file, "%lu", &value) != 1)
        value = 65534;
      std::fclose(file);
    }
    return static_cast<uid_t>(value);
  }();
  return overflow;
}

std::string DescribeFailure(const OwnerLookup& lookup) {
  if (lookup.error != 0)
    return std::string(lookup.step) + ": " + std::strerror(lookup.error) + " (" +
           (strerrorname_np(lookup.error) ? strerrorname_np(lookup.error) : "?") + ")";
  if (lookup.outsideNamespace)
    return "its user is outside this user namespace (the kernel names it as the overflow user " +
           std::to_string(OverflowUser()) + ")";
  return "the kernel's socket diagnostics know no such socket";
}

} // namespace gate
