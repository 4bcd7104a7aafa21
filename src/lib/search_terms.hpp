#pragma once
// The terms of a mail search as the user types it, read alike by the search of the store and
// the search on the mail servers: each term must occur in a message for it to match.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

inline constexpr std::size_t kMaxSearchTerms = 6;

// Words split at Unicode white space; the words a pair of quote marks (", “ or ”) encloses
// stay together as one term, joined by single spaces. A quote mark also ends the word it
// touches; one left open runs to the end of the query; empty quotes give nothing. At most
// kMaxSearchTerms terms, in the order typed.
std::vector<std::string> search_terms(std::string_view query);

}  // namespace qd
