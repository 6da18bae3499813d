#include "PeerOwner.h"

#include <cerrno>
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

} // namespace

std::optional<uid_t> OwnerOfClientSocket(const sockaddr_in& client, const sockaddr_in& server) {
  Descriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.Get() < 0)
    return std::nullopt;

  // One exact socket, not a dump: source and destination as the client's socket sees them.
  Request request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = client.sin_port;
  request.body.id.idiag_dport = server.sin_port;
  request.body.id.idiag_src[0] = client.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = server.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.Get(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(request)))
    return std::nullopt;

  // The kernel answers within the send; nothing there means no answer.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = recv(diag.Get(), reply, sizeof(reply), MSG_DONTWAIT);
  if (got <= 0)
    return std::nullopt;
  std::size_t left = static_cast<std::size_t>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_seq != request.header.nlmsg_seq ||
        message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // The very socket asked for, and not a listener that happens to hold the client's port.
    if (socketInfo->id.idiag_sport != client.sin_port ||
        socketInfo->id.idiag_dport != server.sin_port ||
        socketInfo->id.idiag_src[0] != client.sin_addr.s_addr ||
        socketInfo->id.idiag_dst[0] != server.sin_addr.s_addr)
      continue;
    // A socket no process holds any more (closed, or down to its time-wait remains) is
    // reported with no inode and, past close, as root's: its owner is not known.
    if (socketInfo->idiag_inode == 0)
      return std::nullopt;
    return socketInfo->idiag_uid;
  }
  return std::nullopt;
}

} // namespace gate
