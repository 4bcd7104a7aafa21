#include "mail/mime/attachment_filename.hpp"

#include "lib/text_trim.hpp"

namespace qd {

namespace {

bool replaced(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Direction controls make "\u202Egnp.exe" read as "exe.png".
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069))
    return true;
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// Invisible characters that hide what a name holds ("invoice.pdf\u200B.exe" looks like two
// names). They are dropped rather than replaced: joiners also sit inside words and emoji, which
// read fine without them.
bool dropped(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E;
}

}  // namespace

std::string sanitize_attachment_filename(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    const char32_t c = decode_utf8_at(name, i, len);
    if (dropped(c)) {
      // nothing
    } else if (replaced(c)) {
      cleaned += '_';
    } else if (c == 0xFFFD && len == 1) {
      cleaned += "\xEF\xBF\xBD";  // a malformed byte becomes U+FFFD, keeping the text UTF-8
    } else {
      cleaned.append(name.substr(i, len));
    }
    i += len;
  }
  std::string trimmed = trim_unicode_white_space(cleaned);
  std::size_t first = trimmed.find_first_not_of('.');
  if (first == std::string::npos) return "attachment";
  std::size_t last = trimmed.find_last_not_of('.');
  return trimmed.substr(first, last - first + 1);
}

}  // namespace qd
