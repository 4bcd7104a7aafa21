#include "net/url_form.hpp"

#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

namespace qd::net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void percent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    append_utf8(out, decode_utf8_at(bytes, i, len));
    i += len;
  }
  return out;
}

std::string form_decode_piece(std::string_view piece) {
  std::string bytes;
  bytes.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < piece.size() && hex_value(piece[i + 1]) >= 0 &&
               hex_value(piece[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return valid_utf8(bytes);
}

}  // namespace

std::string form_encode_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent(out, c);
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode_value(name);
    out += '=';
    out += form_encode_value(value);
  }
  return out;
}

std::string path_segment_encode(std::string_view segment) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  std::string out;
  out.reserve(segment.size() * 3);
  for (unsigned char c : segment) {
    if (alnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

FormPairs form_decode(std::string_view query) {
  FormPairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(form_decode_piece(piece), std::string());
    else
      out.emplace_back(form_decode_piece(piece.substr(0, eq)),
                       form_decode_piece(piece.substr(eq + 1)));
  }
  return out;
}

}  // namespace qd::net
