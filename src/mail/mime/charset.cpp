/*
 * Converts text of a named charset to UTF-8, replacing what cannot be read instead of failing.
 * UTF-8 and ASCII names, and charsets the converter cannot open, go straight to the repair step.
 * The rest runs through iconv in chunks, and its output passes the same repair.
 */
#include "mail/mime/charset.hpp"

#include <gmime/gmime.h>

#include <cerrno>

#include "lib/text_trim.hpp"
#include "mail/mime/gmime_handle.hpp"

namespace qd {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_utf8_name(std::string_view cs) {
  std::string lower;
  for (char c : cs) lower += static_cast<char>(g_ascii_tolower(c));
  return lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "us-ascii" ||
         lower == "ascii";
}

}  // namespace

std::string utf8_repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len;
    const char32_t c = decode_utf8_at(bytes, i, len);
    // A length of 1 marks a malformed byte; a U+FFFD really present in the text takes three bytes
    // and is copied as it is.
    if (c == 0xFFFD && len == 1)
      out += kReplacement;
    else
      out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes, std::string_view charset) {
  if (is_utf8_name(charset)) return utf8_repaired(bytes);
  const std::string name(charset);
  ensure_gmime();  // its charset tables are set up by the library's init
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_repaired(bytes);

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1)) {
      // The buffer was full: its contents are already appended and the input pointer has moved on,
      // so the next round continues from there.
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: one byte is lost, the reader sees U+FFFD.
      out += kReplacement;
      ++in;
      --in_left;
      // Puts the converter back in its initial state, so the skipped byte does not affect how the
      // next ones are read.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buf;
  std::size_t o_left = sizeof buf;
  // With no input, iconv writes out whatever a stateful converter still holds; without this call
  // the end of the text could be lost.
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<std::size_t>(o - buf));
  g_mime_iconv_close(cd);
  return utf8_repaired(out);  // some converters pass invalid bytes through
}

}  // namespace qd
