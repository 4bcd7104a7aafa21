#include "lib/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace qd {

std::array<std::uint8_t, 16> random_16() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // The kernel's source does not fail once seeded; fall back rather than reuse ids.
      std::random_device rd;
      for (auto& x : b) x = static_cast<std::uint8_t>(rd());
      break;
    }
  }
  return b;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b, bool hyphens) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace qd
