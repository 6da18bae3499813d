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

// A client socket as the kernel's socket diagnostics name it: its own address and port, its
// peer's, in network order; an IPv4 address in the first word alone.
struct Ends {
  __be32 client[4] = {};
  __be32 server[4] = {};
  __be16 clientPort = 0;
  __be16 serverPort = 0;
};

Ends FromIpv4(const sockaddr_in& client, const sockaddr_in& server) {
  Ends ends;
  ends.client[0] = client.sin_addr.s_addr;
  ends.server[0] = server.sin_addr.s_addr;
  ends.clientPort = client.sin_port;
  ends.serverPort = server.sin_port;
  return ends;
}

// The same IPv4 ends as an IPv6 socket holds them: ::ffff:a.b.c.d.
Ends Mapped(const sockaddr_in& client, const sockaddr_in& server) {
  Ends ends = FromIpv4(client, server);
  for (__be32* address : {ends.client, ends.server}) {
    address[3] = address[0];
    address[0] = 0;
    address[1] = 0;
    address[2] = htonl(0xffff);
  }
  return ends;
}

Ends FromIpv6(const sockaddr_in6& client, const sockaddr_in6& server) {
  Ends ends;
  std::memcpy(ends.client, &client.sin6_addr, sizeof(ends.client));
  std::memcpy(ends.server, &server.sin6_addr, sizeof(ends.server));
  ends.clientPort = client.sin6_port;
  ends.serverPort = server.sin6_port;
  return ends;
}

// Whether the kernel's `id` of a socket of `family` names the client's socket.
bool IsClientSocket(unsigned char family, unsigned char asked, const inet_diag_sockid& id,
                    const Ends& ends) {
  if (family != asked || id.idiag_sport != ends.clientPort || id.idiag_dport != ends.serverPort)
    return false;
  const std::size_t bytes = family == AF_INET ? sizeof(__be32) : sizeof(ends.client);
  return std::memcmp(id.idiag_src, ends.client, bytes) == 0 &&
         std::memcmp(id.idiag_dst, ends.server, bytes) == 0;
}

// Asks for one exact socket, not a dump: source and destination as the client's socket sees
// them, in the address family of the question.
OwnerLookup Ask(int diag, unsigned char family, const Ends& ends) {
  Request request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = family;
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = ends.clientPort;
  request.body.id.idiag_dport = ends.serverPort;
  std::memcpy(request.body.id.idiag_src, ends.client, sizeof(ends.client));
  std::memcpy(request.body.id.idiag_dst, ends.server, sizeof(ends.server));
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
    if (!IsClientSocket(socketInfo->idiag_family, family, socketInfo->id, ends))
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
  // The client's socket may be IPv4, or IPv6 reaching 127.x.y.z as ::ffff:127.x.y.z (as
  // Java's HTTP client does); the gate's end is IPv4 either way.
  OwnerLookup lookup = Ask(diag.Get(), AF_INET, FromIpv4(client, server));
  if (lookup.user || lookup.outsideNamespace || lookup.error != 0)
    return lookup;
  // A kernel without IPv6 refuses the second question: its socket is then not IPv6.
  OwnerLookup mapped = Ask(diag.Get(), AF_INET6, Mapped(client, server));
  return mapped.error != 0 ? lookup : mapped;
}

OwnerLookup OwnerOfClientSocket(const sockaddr_in6& client, const sockaddr_in6& server) {
  Descriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.Get() < 0)
    return Failed("socket(AF_NETLINK)", errno);
  return Ask(diag.Get(), AF_INET6, FromIpv6(client, server));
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
