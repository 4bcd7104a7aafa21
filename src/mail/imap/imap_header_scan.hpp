#pragma once
// Reads a header page's FETCH response straight into the record the lists keep, without the
// parser's value tree: the response is walked once and only the texts kept are copied.
#include <optional>
#include <string_view>

#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_types.hpp"

namespace qd::imap {

// `whole` is one whole response as the reader frames it ("* 12 FETCH (...)", literals inline,
// no final CRLF). Gives the same record as listed_header(parse_fetch(parse_response(whole)))
// whenever that succeeds; none when the response is anything else or is not read the same
// way (bad grammar, limits, a shape the record parser refuses, an item met twice, a body
// section): the caller then takes the general parser's answer.
std::optional<ListedHeader> scan_fetch_header(std::string_view whole, const ParserLimits& limits);

}  // namespace qd::imap
