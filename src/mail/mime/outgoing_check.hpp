#pragma once
// What the address fields of an outgoing message may not carry, checked before it is sent or
// queued: a CR, LF or NUL in To, Cc, Bcc or the sender's name would add header lines or
// envelope recipients ("a@x\r\nBcc: b@y"), and a recipient without a domain would go out as
// a bare word.
#include <string_view>

#include "lib/records.hpp"
#include "lib/result.hpp"

namespace qd {

inline constexpr std::string_view kRecipientsLineBreakText = "the recipients contain a line break";
inline constexpr std::string_view kSenderNameLineBreakText =
    "the sender's name contains a line break";

// The first fault as its error: the texts above, or "a recipient has no domain: {address}"
// (the address cut as echoed values are).
Result<void> check_outgoing_addresses(const MessageContent& in, std::string_view sender_name);

}  // namespace qd
