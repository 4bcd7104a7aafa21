#pragma once
// One input of the IMAP parser's fuzzer, also replayed by the regular tests: the bytes go
// through the framing in two differently split passes, and every response through the
// record parsers. Nothing may crash, hang or read out of bounds; both passes must agree, and
// a FETCH the header scanner reads must read the same through the parser and the records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mail/imap/imap_fetch.hpp"
#include "mail/imap/imap_header_scan.hpp"
#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_uid_listing.hpp"

namespace qd::test {

inline std::size_t imap_parser_pass(std::string_view data, std::size_t step) {
  imap::ParserLimits limits;
  limits.max_line = 4096;
  limits.max_literal = 4096;
  limits.max_depth = 16;
  imap::ResponseReader reader(limits);
  std::size_t seen = 0;
  std::optional<imap::ListedHeader> scanned;
  const imap::ResponseReader::FetchTaker scan = [&](std::string_view whole) {
    scanned = imap::scan_fetch_header(whole, limits);
    return false;  // the parser reads it too, to compare
  };
  for (std::size_t i = 0; i < data.size(); i += step) {
    reader.feed(data.substr(i, step));
    for (;;) {
      scanned.reset();
      auto r = reader.next(scan);
      if (!r) return seen + 1000000;  // a broken stream ends the connection
      if (!*r) break;
      ++seen;
      const imap::Response& resp = **r;
      if (resp.keyword == "FETCH") {
        auto m = imap::parse_fetch(resp);
        if (scanned && (!resp.refused.empty() || !m || imap::listed_header(*m) != *scanned))
          __builtin_trap();
      } else if (scanned) {
        __builtin_trap();
      }
      if (resp.keyword == "LIST") (void)imap::parse_list(resp);
      if (resp.keyword == "SEARCH" || resp.keyword == "ESEARCH") {
        // A listing stays within what it was allowed and comes out merged and ascending.
        imap::UidListingReader listing("Q1", 4096);
        if (listing.take(resp)) {
          imap::UidListing l{0, 0, std::move(listing).ranges()};
          if (l.count() > 4096) __builtin_trap();
          for (std::size_t i = 1; i < l.ranges.size(); ++i)
            if (std::uint64_t(l.ranges[i - 1].second) + 1 >= l.ranges[i].first) __builtin_trap();
        }
      }
    }
  }
  return seen;
}

inline void imap_parser_input(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::size_t whole = imap_parser_pass(data, size ? size : 1);
  const std::size_t split = imap_parser_pass(data, 3);
  if (whole != split) __builtin_trap();
}

}  // namespace qd::test
