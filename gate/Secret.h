#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

// `bytes` bytes from the kernel's random source, as lowercase hex digits. Throws
// std::runtime_error if the source fails.
std::string RandomHex(std::size_t bytes);

// An address of 127.0.0.0/8 from the kernel's random source, in host order: never 127.0.0.1,
// which every other user's servers share, and never one ending in .0 or .255, which some
// programs take for a network or broadcast address. Each launch has its own origin so, which
// no page of an earlier visit can have claimed (a service worker, a cached answer).
std::uint32_t RandomLoopbackAddress();

// A port of 1024-65535 from the kernel's random source: for a bind when every port the
// kernel would give is taken, as another user may take them all on the wildcard address.
std::uint16_t RandomUnprivilegedPort();

// 256 bits, as 64 hex digits.
inline std::string NewSecret() {
  return RandomHex(32);
}

// True if both are equal. Its time depends on the lengths only, never on where the two
// differ, so a guesser learns nothing from how long a refusal takes.
bool SecretEquals(std::string_view expected, std::string_view given) noexcept;

} // namespace gate
