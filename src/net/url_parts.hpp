#pragma once
// An address as libcurl, which every request goes through, reads it: the host a request to it
// really reaches, whatever a looser reading of the text says ("http://a\@b/" reaches b).
#include <optional>
#include <string>

namespace qd::net {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; an IPv6 address in brackets, an IPv4 one dotted
  long port = 0;       // the scheme's default when none is written
  std::string query;   // without its "?"; empty when none
};

// Nothing when libcurl does not take the text as an absolute address.
std::optional<UrlParts> parse_url(const std::string& url);

}  // namespace qd::net
