#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace gate {

// Why the gate must not talk to what answered on broadwayd's socket, or nothing if it may:
// the process listening there must be the gate's own user, as the kernel recorded it when
// that process began to listen (SO_PEERCRED on the connected Unix socket `fd`). The gate
// finds broadwayd by path; a user who could put her own folder in place of the launch's
// could put her own socket there too.
std::optional<std::string> BackendRefusal(int fd, uid_t user);

} // namespace gate
