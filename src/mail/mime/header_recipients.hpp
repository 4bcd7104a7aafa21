#pragma once
// The envelope a message names in its own headers.
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// The addresses of the message's To and Cc headers (group members included), parsed with
// GMime from the header block, in order, without duplicates. Never reads the body.
std::vector<std::string> header_recipients(std::string_view message);

// The addresses of one address header value, read the same way (a bare word is an address
// without a domain).
std::vector<std::string> address_list_addresses(std::string_view value);

}  // namespace qd
