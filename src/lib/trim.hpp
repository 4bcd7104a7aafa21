#pragma once
// Trimming of surrounding white space in the Unicode sense (what users paste from forms).
#include <string>
#include <string_view>

namespace qd {

// `s` without leading and trailing Unicode white space; `s` must be valid UTF-8.
std::string trim_unicode(std::string_view s);

}  // namespace qd
