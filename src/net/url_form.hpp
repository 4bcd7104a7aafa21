#pragma once
// URL pieces as web forms and paths want them: form-encoded pairs, one escaped path segment,
// and the pairs of a query read back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qd::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One value by the application/x-www-form-urlencoded rules: a space as "+", everything but
// ASCII letters, digits and "*-._" percent-encoded.
std::string form_encode_value(std::string_view value);

// "name=value&name=value" in the given order.
std::string form_encode(const FormPairs& pairs);

// One path segment: everything outside RFC 3986's segment characters (unreserved,
// sub-delimiters, ":" and "@") percent-encoded, so "/", "%", "?", "#" and a space stay inside
// the segment.
std::string path_segment_encode(std::string_view segment);

// The pairs of a form-encoded query: "+" is a space, escapes are decoded, invalid UTF-8 is
// replaced by U+FFFD; a piece without "=" is a name with an empty value.
FormPairs form_decode(std::string_view query);

}  // namespace qd::net
