#pragma once
// Whether a text can be someone's mailbox, for addresses typed, pasted or pulled in that will
// be mailed and searched for later.
#include <optional>
#include <string>
#include <string_view>

namespace qd {

inline constexpr const char* kNotAnEmailAddress = "That doesn't look like an email address.";

// Why a trimmed address can be no one's mailbox (a line break, a NUL, a space, a quote,
// nothing before or after the @, ...), as the sentence that refuses it; none when it can be.
std::optional<std::string> email_address_problem(std::string_view address);

}  // namespace qd
