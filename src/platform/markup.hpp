#pragma once
// Notification servers read title and body as a small markup language; ours are plain text.
#include <string>
#include <string_view>

namespace qd {

// Escapes &, <, >, ' and " so the text shows as written.
std::string escape_markup(std::string_view text);

}  // namespace qd
