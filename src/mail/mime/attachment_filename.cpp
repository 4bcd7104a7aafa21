#include "mail/mime/attachment_filename.hpp"

#include <glib.h>

#include "lib/text_trim.hpp"

namespace qd {

namespace {

bool direction_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool replaced(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Direction controls make "\u202Egnp.exe" read as "exe.png".
  if (direction_control(c)) return true;
  // Line and paragraph separators break a name in two wherever it is shown on one line.
  if (c == 0x2028 || c == 0x2029) return true;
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

// Characters that show nothing, or only a blank, and so hide what a name holds
// ("invoice.pdf\u200B.exe" looks like two names, "\u3164.exe" like one without a stem): every
// format character (soft hyphen, zero-width ones, joiners, tags, annotation marks), the
// combining grapheme joiner and the Hangul and Braille blanks. They are dropped rather than
// replaced: joiners also sit inside words and emoji, which read fine without them.
bool dropped(char32_t c) {
  switch (c) {
    case 0x034F:  // combining grapheme joiner
    case 0x115F:  // Hangul choseong filler
    case 0x1160:  // Hangul jungseong filler
    case 0x3164:  // Hangul filler
    case 0xFFA0:  // halfwidth Hangul filler
    case 0x2800:  // Braille pattern blank
      return true;
    default:
      return g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_FORMAT;
  }
}

// A space separator of any width: a run of them pushes what follows out of sight
// ("invoice.pdf" + 40 blanks + ".exe"), so a run keeps only its first.
bool blank(char32_t c) {
  return g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_SPACE_SEPARATOR;
}

// At either end a blank or a full stop hides the name or its extension.
bool trimmed(char32_t c) {
  return c == '.' || is_unicode_white_space(c);
}

// `s` (valid UTF-8) without trimmed characters at either end.
std::string_view trim_ends(std::string_view s) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < s.size() && trimmed(decode_utf8_at(s, begin, len))) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!trimmed(decode_utf8_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string sanitize_attachment_filename(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  bool after_blank = false;  // dropped characters do not end a run of blanks
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    const char32_t c = decode_utf8_at(name, i, len);
    const bool is_blank = !replaced(c) && blank(c);
    if (replaced(c)) {
      cleaned += '_';
    } else if (dropped(c) || (is_blank && after_blank)) {
      // nothing
    } else if (c == 0xFFFD && len == 1) {
      cleaned += "\xEF\xBF\xBD";  // a malformed byte becomes U+FFFD, keeping the text UTF-8
    } else {
      cleaned.append(name.substr(i, len));
    }
    if (!dropped(c)) after_blank = is_blank;
    i += len;
  }
  const std::string_view kept = trim_ends(cleaned);
  return kept.empty() ? std::string("attachment") : std::string(kept);
}

}  // namespace qd
