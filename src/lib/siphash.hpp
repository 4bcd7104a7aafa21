#pragma once
#include <cstdint>
#include <string_view>

namespace qd {

// SipHash-1-3 with the given 128-bit key.
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace qd
