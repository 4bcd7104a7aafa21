/*
 * Writes and reads form-encoded pairs and escapes path segments. Decoding splits at the separators
 * before it undoes the escapes, so an escaped "&" or "=" stays inside its name or value.
 */
#include "net/url_form.hpp"

#include "lib/percent_codec.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

namespace qd::net {

namespace {

// Decodes and re-encodes one character at a time; the loop relies on decode_utf8_at leaving len at
// 1 or more.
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
  return valid_utf8(percent_decode(piece, true));
}

}  // namespace

std::string form_encode_value(std::string_view value) {
  return percent_encode(value, kFormKept, true);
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
  return percent_encode(segment, "-._~!$&'()*+,;=:@");
}

FormPairs form_decode(std::string_view query) {
  FormPairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Moves on before the empty piece is skipped; otherwise "a=1&&b=2" would loop for ever.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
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
