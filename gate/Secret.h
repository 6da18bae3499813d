#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gate {

// `bytes` bytes from the kernel's random source, as lowercase hex digits. Throws
// std::runtime_error if the source fails.
std::string RandomHex(std::size_t bytes);

// 256 bits, as 64 hex digits.
inline std::string NewSecret() {
  return RandomHex(32);
}

// True if both are equal. Its time depends on the lengths only, never on where the two
// differ, so a guesser learns nothing from how long a refusal takes.
bool SecretEquals(std::string_view expected, std::string_view given) noexcept;

} // namespace gate
