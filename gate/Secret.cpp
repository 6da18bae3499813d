/*
 * Draws addresses, ports and hex strings from getrandom, and compares secrets. Each draw goes
 * through FillRandom, which fills the whole buffer or throws. The callers can therefore shape the
 * bytes without checking for a short read.
 */
#include "Secret.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace gate {

namespace {

void FillRandom(unsigned char* bytes, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    // getrandom may give fewer bytes than asked; the next round continues after them.
    filled += static_cast<size_t>(got);
  }
}

} // namespace

std::uint32_t RandomLoopbackAddress() {
  for (;;) {
    unsigned char bytes[3];
    FillRandom(bytes, sizeof bytes);
    // Drawing all three bytes again, rather than adjusting one, keeps the allowed addresses
    // equally likely.
    if (bytes[2] == 0 || bytes[2] == 255 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1))
      continue;
    return std::uint32_t{127} << 24 | std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 |
           bytes[2];
  }
}

std::uint16_t RandomUnprivilegedPort() {
  unsigned char bytes[2];
  FillRandom(bytes, sizeof bytes);
  // The remainder is 0 to 64511: bytes ff ff make 65535, remainder 1023, so port 2047.
  return static_cast<std::uint16_t>(1024 + (bytes[0] << 8 | bytes[1]) % (65536 - 1024));
}

std::string RandomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  FillRandom(bytes.data(), count);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * count);
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0xf];
  }
  return hex;
}

bool SecretEquals(std::string_view expected, std::string_view given) noexcept {
  // Walk the expected secret whole whatever was given; a length mismatch only decides
  // the result at the end.
  unsigned char difference = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Zero stands in past the end of `given`; it cannot produce a match, as the length has already
    // set `difference`.
    unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(expected[i]) ^ other;
  }
  return difference == 0;
}

} // namespace gate
