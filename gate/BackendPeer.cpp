/*
 * Asks the kernel which user is behind a connected Unix socket and turns a mismatch or a failed
 * lookup into a message.
 */
#include "BackendPeer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace gate {

std::optional<std::string> BackendRefusal(int fd, uid_t user) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    return std::string("cannot tell who listens on broadwayd's socket: ") + std::strerror(errno);
  // A shorter answer could leave uid at its initial zero, which is root's id.
  if (length != sizeof(peer))
    return "cannot tell who listens on broadwayd's socket";
  if (peer.uid != user)
    return "refused broadwayd's socket: user " + std::to_string(peer.uid) +
           " listens there, not this gate's user " + std::to_string(user) +
           " (another user may have put her socket in place of broadwayd's)";
  return std::nullopt;
}

} // namespace gate
