#pragma once
// The address reader of account discovery, and the host-name check that names from DNS
// pass too.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd::discovery {

struct MailAddress {
  std::string local;   // L
  std::string domain;  // D: leading and trailing dots removed
};

// One "@", a non-empty local part, a domain of host-name characters (letters, non-ASCII
// letters included, digits, "-", "."); no blanks or control characters anywhere. The error
// text is the reader's message alone.
Result<MailAddress> read_address(std::string_view text);

// A host name as DNS may hand one over: the domain characters above, at least one label.
bool is_host_name(std::string_view name);

// `name` without leading and trailing dots.
std::string trim_dots(std::string_view name);

}  // namespace qd::discovery
