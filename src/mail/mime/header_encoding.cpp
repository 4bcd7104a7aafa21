/*
 * Turns UTF-8 text into header values and text bodies fit for mail. Subjects and names that are
 * not ASCII become encoded words, ASCII names with specials become a quoted string, and the rest
 * passes through. An address header is first parsed by GMime, and the list is written out again
 * through the same name encoder only when the value is not ASCII or a parsed name needs it. The
 * body functions work on CR LF text.
 */
#include "mail/mime/header_encoding.hpp"

#include <gmime/gmime.h>

#include <cstring>

#include "lib/base64_text.hpp"
#include "mail/mime/gmime_handle.hpp"

namespace qd {

namespace {

constexpr const char* kSpecials = "()<>[]:;@\\,.\"";

// strchr also finds the terminating NUL of kSpecials, so a NUL character has to be excluded by
// hand.
bool has_specials(std::string_view s) {
  for (char c : s)
    if (std::strchr(kSpecials, c) != nullptr && c != '\0') return true;
  return false;
}

// Encoded words of at most 36 UTF-8 bytes each (60 characters a word), cut between
// characters and joined by a folding CR LF SP, so every header line stays under 78.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.size(), i + 36);
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to a lead byte:
    // with a two-byte character at offsets 35 and 36, the first word takes 35 bytes. The lower
    // bound on end keeps at least one byte a round, so the loop ends even on malformed UTF-8.
    while (end < text.size() && end > i + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?";
    out += encode_base64(text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

std::string quoted_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool name_needs_encoding(const char* name) {
  if (!name || !*name) return false;
  const std::string_view n(name);
  return !is_ascii(n) || has_specials(n);
}

bool list_needs_rewrite(InternetAddressList* list) {
  const int n = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (name_needs_encoding(internet_address_get_name(a))) return true;
    if (INTERNET_ADDRESS_IS_GROUP(a) &&
        list_needs_rewrite(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a))))
      return true;
  }
  return false;
}

// Appends to out, so the recursive call for a group's members continues the same string: a group
// Team with members a and b gives "Team: a, b;". A mailbox without a name is written bare, without
// angle brackets.
void write_list(InternetAddressList* list, std::string& out) {
  const int n = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (i > 0) out += ", ";
    const char* name = internet_address_get_name(a);
    const std::string phrase = (name && *name) ? encode_display_name(name) : "";
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      out += phrase + ": ";
      write_list(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
      out += ";";
      continue;
    }
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    const std::string address = addr ? addr : "";
    if (phrase.empty()) {
      out += address;
    } else {
      out += phrase + " <" + address + ">";
    }
  }
}

// The percent sign, apostrophe and asterisk are absent because the extended parameter syntax uses
// them itself; mime_parameter escapes them.
bool is_attr_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$&+-.^_`|~", c) != nullptr && c != '\0';
}

}  // namespace

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string encode_header_text(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return encoded_words(text);
}

std::string encode_display_name(std::string_view name) {
  if (!is_ascii(name)) return encoded_words(name);
  if (has_specials(name)) return quoted_string(name);
  return std::string(name);
}

std::string encode_address_header(std::string_view value) {
  ensure_gmime();
  const std::string v(value);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, v.c_str()));
  if (!list) return v;
  if (is_ascii(value) && !list_needs_rewrite(list.get())) return v;
  // An empty parse would produce an empty header, so the text is kept as typed.
  if (internet_address_list_length(list.get()) == 0) return v;
  std::string out;
  write_list(list.get(), out);
  return out;
}

std::string mime_parameter(std::string_view param, std::string_view value) {
  const bool plain = is_ascii(value) && value.find('"') == std::string_view::npos &&
                     value.find('\\') == std::string_view::npos;
  if (plain) return std::string(param) + "=\"" + std::string(value) + "\"";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(param) + "*=utf-8''";
  // Works byte by byte: "é.txt" gives "%C3%A9.txt", the high half of each escaped byte first.
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_attr_char(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The last line counts even without a closing CR LF, and exactly 998 octets still passes.
bool has_overlong_line(std::string_view t) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = t.find("\r\n", start);
    const std::size_t len = (end == std::string_view::npos ? t.size() : end) - start;
    if (len > 998) return true;
    if (end == std::string_view::npos) return false;
    start = end + 2;
  }
}

std::string encode_quoted_printable(std::string_view t) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(t.size() + t.size() / 8);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = t.find("\r\n", start);
    const std::string_view line =
        t.substr(start, (end == std::string_view::npos ? t.size() : end) - start);
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      // White space that ends a line is escaped, since transport may strip it there.
      const bool last = i + 1 == line.size();
      // A token is one octet or a whole three-octet escape, so a soft break cannot split an
      // escape. At column 73 an "=3D" would reach 76, so it moves to the next line.
      std::string tok;
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        tok = static_cast<char>(c);
      } else {
        tok = {'=', kHex[c >> 4], kHex[c & 15]};
      }
      // A soft break keeps every line within 76 octets, its "=" included.
      if (col + tok.size() > 75) {
        out += "=\r\n";
        col = 0;
      }
      out += tok;
      col += tok.size();
    }
    if (end == std::string_view::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

}  // namespace qd
