#pragma once
// Header values of outgoing mail: RFC 2047 encoded words, quoted display names, RFC 2231
// parameters and quoted-printable bodies. ASCII values without specials pass unchanged.
#include <string>
#include <string_view>

namespace qd {

bool is_ascii(std::string_view s);

// Unstructured text (Subject): encoded words ("=?utf-8?B?...?=", folded between words) when
// it holds non-ASCII, else unchanged.
std::string encode_header_text(std::string_view text);

// A display name: encoded words when non-ASCII, a quoted string when it holds RFC 5322
// specials, else unchanged.
std::string encode_display_name(std::string_view name);

// A To or Cc value as typed: unchanged when ASCII and no display name needs quoting; else
// re-written from GMime's parse with encoded or quoted names and the addresses unchanged.
std::string encode_address_header(std::string_view value);

// `param="value"`, or `param*=utf-8''%XX...` (RFC 2231) for a value that is not ASCII or
// holds `"` or `\`.
std::string mime_parameter(std::string_view param, std::string_view value);

// True when some line (CR LF separated) is longer than 998 octets.
bool has_overlong_line(std::string_view crlf_text);

// Quoted-printable of a CR LF text: line breaks kept as hard breaks, lines at most 76 octets.
std::string encode_quoted_printable(std::string_view crlf_text);

}  // namespace qd
