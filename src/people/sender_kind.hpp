#pragma once
// Telling machine senders from people, by the local part of the address.
#include <string_view>

namespace qd {

// True when the text before the first "@" (the whole text without one) contains one of the
// automated-sender markers. Case-sensitive: callers pass lower-cased addresses. The domain
// is never looked at.
bool is_automated_sender(std::string_view address);

// The text before the first "@", or the whole text when there is none.
std::string_view local_part(std::string_view address);

}  // namespace qd
