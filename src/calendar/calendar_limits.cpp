#include "calendar/calendar_limits.hpp"

#include <openssl/evp.h>

#include <optional>

#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

namespace {

bool line_break_or_tab(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// `keep` maps each code point to what is kept of it; none drops it.
template <class Keep>
std::string cleaned_text(std::string_view s, std::size_t max_bytes, Keep keep) {
  std::string out;
  out.reserve(std::min(s.size(), max_bytes));
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const std::optional<char32_t> c = keep(decode_utf8_at(s, i, len));
    i += len;
    if (!c) continue;
    const std::size_t before = out.size();
    append_utf8(out, *c);
    if (out.size() > max_bytes) {
      out.resize(before);
      break;
    }
  }
  return out;
}

}  // namespace

std::string calendar_text(std::string_view s, std::size_t max_bytes) {
  return cleaned_text(s, max_bytes, [](char32_t c) -> std::optional<char32_t> {
    if (c == 0) return std::nullopt;
    return c;
  });
}

std::string calendar_line_text(std::string_view s, std::size_t max_bytes) {
  return cleaned_text(s, max_bytes, [](char32_t c) -> std::optional<char32_t> {
    if (line_break_or_tab(c)) return U' ';
    if (control(c)) return std::nullopt;
    return c;
  });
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
