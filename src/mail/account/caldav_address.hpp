#pragma once
// The CalDAV address an account keeps. One with a user name or password in it
// ("https://ann:pw@dav.example.com/") is refused when it is saved and when it is used: the
// address is logged, stored and repeated in errors, which a password never may be.
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kCaldavAddressWithLoginText =
    "the CalDAV address holds a user name or password: enter the address without them, and "
    "the calendar login and password in their own fields";

// True when the text between the scheme's "//" (or the start) and the first "/", "?" or "#"
// holds an "@": every form a URL parser could take for a user name or password.
bool url_has_user_info(std::string_view url);

// The refusal above (Other) for such an address; nothing of the address is repeated.
Result<void> check_caldav_address(std::string_view url);

}  // namespace qd
