/*
 * Splits a comma-separated list without checking the form of its entries.
 */
#include "net/connect_to.hpp"

#include <algorithm>

namespace qd::net {

std::vector<std::string> parse_connect_to(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= list.size();) {
    // Without a further comma the list's end stands in; start then becomes size + 1 and ends the
    // loop.
    const auto comma = std::min(list.find(',', start), list.size());
    if (comma > start) out.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace qd::net
