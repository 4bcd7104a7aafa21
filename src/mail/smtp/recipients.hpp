#pragma once
// Recipient lists typed by the user, turned into bare envelope addresses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"

namespace qd {

// Trimmed; the text between the first "<" and the last ">" when both stand in that order
// (none when that is empty); else the piece when it holds "@"; none with a CR or LF.
std::optional<std::string> extract_address(std::string_view piece);

// Splits at every "," and keeps the pieces that give an address, in order.
std::vector<std::string> parse_recipients(std::string_view text);

// To, Cc and Bcc of the input, sorted by bytes, equal neighbours removed.
std::vector<std::string> envelope_recipients(const SendInput& in);

}  // namespace qd
