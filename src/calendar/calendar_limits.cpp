#include "calendar/calendar_limits.hpp"

#include <openssl/evp.h>

#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

std::string calendar_text(std::string_view s, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(s.size(), max_bytes));
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(s, i, len);
    i += len;
    if (c == 0) continue;
    const std::size_t before = out.size();
    append_utf8(out, c);
    if (out.size() > max_bytes) {
      out.resize(before);
      break;
    }
  }
  return out;
}

std::string calendar_uid(std::string_view uid) {
  std::string clean = calendar_text(uid, kMaxEventUidBytes + 1);
  if (clean.size() <= kMaxEventUidBytes) return clean;
  const std::string tail = "~" + short_sha256_hex(uid);
  return calendar_text(clean, kMaxEventUidBytes - tail.size()) + tail;
}

std::string short_sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace qd
