#pragma once

#include <netinet/in.h>
#include <optional>
#include <sys/types.h>

namespace gate {

// The user that owns the other end of an accepted TCP connection on this host: the socket
// whose own address is `client` and whose peer is `server`, as the kernel's socket
// diagnostics tell it (what `ss -e` shows, open to any user). Nothing when the kernel does
// not know that socket or cannot be asked.
std::optional<uid_t> OwnerOfClientSocket(const sockaddr_in& client, const sockaddr_in& server);

// Only connections made by the gate's own user are served; one whose owner is unknown is not.
constexpr bool MayServe(std::optional<uid_t> clientOwner, uid_t gateUser) {
  return clientOwner && *clientOwner == gateUser;
}

} // namespace gate
