#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace gate {

// What the kernel said of a socket's owner.
struct OwnerLookup {
  // The owner, when the kernel named one. A user it cannot name in this process's user
  // namespace is reported by it as the overflow user; that is no owner, and is left out.
  std::optional<uid_t> user;
  // The errno of the step that failed, when the kernel could not be asked or refused the
  // question; 0 when it answered, also that it knows no such socket.
  int error = 0;
  const char* step = "";
  // The kernel named the overflow user.
  bool outsideNamespace = false;
};

// The user that owns the other end of an accepted TCP connection on this host: the socket
// whose own address is `client` and whose peer is `server` (both IPv4, or an IPv6 socket's
// IPv4-mapped addresses as the gate's IPv4 socket sees them), as the kernel's socket
// diagnostics tell it (what `ss -e` shows, open to any user).
OwnerLookup OwnerOfClientSocket(const sockaddr_in& client, const sockaddr_in& server);

// The same for a connection between two IPv6 sockets, as to the gate's [::1] listener.
OwnerLookup OwnerOfClientSocket(const sockaddr_in6& client, const sockaddr_in6& server);

// The kernel's overflow user (/proc/sys/kernel/overflowuid), what it reports for any user
// not mapped into the asker's user namespace; 65534 if that cannot be read.
uid_t OverflowUser();

// Why a lookup named nobody, in words: "socket(AF_NETLINK): Operation not permitted", that
// the kernel knows no such socket, or that its owner is outside this user namespace.
std::string DescribeFailure(const OwnerLookup& lookup);

// Only connections made by the gate's own user are served; one whose owner is unknown is not.
constexpr bool MayServe(std::optional<uid_t> clientOwner, uid_t gateUser) {
  return clientOwner && *clientOwner == gateUser;
}

} // namespace gate
