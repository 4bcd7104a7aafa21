#pragma once
// Which links the program hands to the desktop's opener.
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kExternalUrlRefused =
    "Only http, https, mailto and tel links can be opened.";

inline constexpr const char* kMailtoAttachmentRefused =
    "A mailto link that attaches files cannot be opened.";

// Accepts http and https URLs with a host, and mailto and tel URLs; refuses every other scheme,
// text with white space or control characters, and mailto URLs with an `attach` or
// `attachment` field.
Result<void> check_external_url(std::string_view url);

}  // namespace qd
