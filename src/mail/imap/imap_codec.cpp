#include "mail/imap/imap_codec.hpp"

#include <cstdint>
#include <vector>

#include "lib/unicode_text.hpp"

namespace qd::imap {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

void flush_utf16(std::string& out, const std::vector<std::uint16_t>& units) {
  out += '&';
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint16_t u : units) {
    acc = (acc << 16) | u;
    bits += 16;
    while (bits >= 6) {
      bits -= 6;
      out += kB64[(acc >> bits) & 0x3F];
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out += kB64[(acc << (6 - bits)) & 0x3F];
  out += '-';
}

bool is_atom_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

}  // namespace

Result<std::string> mutf7_encode(std::string_view utf8) {
  const auto cps = utf8_code_points(utf8);
  if (!cps) return AppError::imap("folder name is not valid UTF-8");
  std::string out;
  std::vector<std::uint16_t> pending;
  for (char32_t cp : *cps) {
    if (cp >= 0x20 && cp <= 0x7E) {
      if (!pending.empty()) {
        flush_utf16(out, pending);
        pending.clear();
      }
      out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
    } else if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      pending.push_back(static_cast<std::uint16_t>(0xD800 | (v >> 10)));
      pending.push_back(static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      pending.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  if (!pending.empty()) flush_utf16(out, pending);
  return out;
}

Result<std::string> mutf7_decode(std::string_view s) {
  const AppError bad = AppError::imap("malformed modified UTF-7 folder name from the server");
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) return bad;
    if (c != '&') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t end = s.find('-', i + 1);
    if (end == std::string_view::npos) return bad;
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    std::uint32_t acc = 0;
    int bits = 0;
    char32_t high = 0;
    bool any = false;
    for (std::size_t k = i + 1; k < end; ++k) {
      const int v = b64_value(s[k]);
      if (v < 0) return bad;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 16) {
        bits -= 16;
        const auto unit = static_cast<char32_t>((acc >> bits) & 0xFFFF);
        acc &= (1u << bits) - 1;
        any = true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (high) return bad;
          high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          if (!high) return bad;
          append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
          high = 0;
        } else {
          if (high) return bad;
          // Printable ASCII must not be encoded in base64.
          if (unit >= 0x20 && unit <= 0x7E) return bad;
          append_utf8(out, unit);
        }
      }
    }
    // Leftover bits must be zero padding of less than one base64 digit's worth plus 4.
    if (!any || high || bits >= 6 || acc != 0) return bad;
    i = end + 1;
  }
  return out;
}

StringForm string_form(std::string_view s) {
  if (s.empty()) return StringForm::Quoted;
  bool atom = true;
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20 || c == 0x7F) return StringForm::Literal;
    if (!is_atom_char(c)) atom = false;
  }
  // NIL as an atom would be read as no value.
  if (atom &&
      (s.size() != 3 || (s[0] | 0x20) != 'n' || (s[1] | 0x20) != 'i' || (s[2] | 0x20) != 'l')) {
    return StringForm::Atom;
  }
  return StringForm::Quoted;
}

Result<void> check_user_text(std::string_view s, std::string_view what) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return AppError::imap(std::string(what) + " must not contain line breaks or NUL characters");
    }
  }
  return {};
}

CommandBuilder& CommandBuilder::raw(std::string_view s) {
  segments_.back() += s;
  return *this;
}

Result<void> CommandBuilder::string(std::string_view s, std::string_view what) {
  QD_TRY(check_user_text(s, what));
  switch (string_form(s)) {
    case StringForm::Atom:
      segments_.back() += s;
      return {};
    case StringForm::Quoted:
      segments_.back() += '"';
      for (char c : s) {
        if (c == '"' || c == '\\') segments_.back() += '\\';
        segments_.back() += c;
      }
      segments_.back() += '"';
      return {};
    case StringForm::Literal:
      break;
  }
  return literal(s, what);
}

Result<void> CommandBuilder::literal(std::string_view s, std::string_view what) {
  QD_TRY(check_user_text(s, what));
  segments_.back() += "{" + std::to_string(s.size()) + (literal_plus_ ? "+}\r\n" : "}\r\n");
  if (!literal_plus_) segments_.emplace_back();
  segments_.back() += s;
  return {};
}

Result<void> CommandBuilder::mailbox(std::string_view utf8_name) {
  QD_TRY(check_user_text(utf8_name, "folder name"));
  QD_TRY_ASSIGN(std::string encoded, mutf7_encode(utf8_name));
  return string(encoded, "folder name");
}

std::vector<std::string> CommandBuilder::finish() && {
  segments_.back() += "\r\n";
  return std::move(segments_);
}

}  // namespace qd::imap
