#pragma once
// Version 4 UUIDs: 16 random bytes with the version and variant bits set, written in lower-case
// hex.
#include <array>
#include <cstdint>
#include <string>

namespace qd {

// 16 bytes from the system's random source (getrandom).
std::array<std::uint8_t, 16> random_16();

// The UUID of these bytes (version and variant set here): 36 characters with hyphens, or the
// 32 hex digits alone.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes, bool hyphens = true);

// A fresh one.
inline std::string new_uuid_v4(bool hyphens = true) {
  return uuid_v4_text(random_16(), hyphens);
}

}  // namespace qd
