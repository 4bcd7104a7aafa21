#pragma once
// Full Unicode lower-casing of UTF-8 text (GLib's case tables, not the store's ASCII LOWER).
#include <string>
#include <string_view>

namespace qd {

// `s` lower-cased; malformed UTF-8 sequences become U+FFFD first.
std::string unicode_lower(std::string_view s);

}  // namespace qd
