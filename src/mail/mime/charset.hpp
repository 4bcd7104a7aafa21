#pragma once
// Text of any declared charset turned into valid UTF-8, lossily when it must be.
#include <string>
#include <string_view>

namespace qd {

// Converts from `charset` (an IANA name or alias; empty = UTF-8). An unknown charset is read
// as UTF-8; bytes that do not convert become U+FFFD. Never fails.
std::string to_utf8_lossy(std::string_view bytes, std::string_view charset);

// Valid UTF-8 with every malformed byte replaced by U+FFFD.
std::string utf8_repaired(std::string_view bytes);

}  // namespace qd
