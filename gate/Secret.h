#pragma once

#include <string>
#include <string_view>

namespace gate {

// 256 bits from the kernel's random source, as 64 lowercase hex digits. Throws
// std::runtime_error if the source fails.
std::string NewSecret();

// True if both are equal. Its time depends on the lengths only, never on where the two
// differ, so a guesser learns nothing from how long a refusal takes.
bool SecretEquals(std::string_view expected, std::string_view given) noexcept;

} // namespace gate
