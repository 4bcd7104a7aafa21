#pragma once
// The UIDs a folder holds as the server lists them: ESEARCH's sequence-sets ("1:3,7") or a
// plain SEARCH's numbers, kept as ascending ranges so that a folder of 100,000 messages in a
// few runs costs a few pairs.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "mail/imap/imap_response.hpp"

namespace qd::imap {

using UidRange = std::pair<std::uint32_t, std::uint32_t>;  // first, last (inclusive)

struct UidListing {
  std::uint32_t uid_validity = 0;  // of the folder as it was listed; 0 when the server gave none
  std::uint32_t uid_next = 0;      // 0 when the server gave none
  std::vector<UidRange> ranges;    // ascending, disjoint, never adjacent

  std::uint64_t count() const;
  bool contains(std::uint32_t uid) const;
  // The highest UID listed; 0 for an empty folder.
  std::uint32_t highest() const { return ranges.empty() ? 0 : ranges.back().second; }
};

// Merges ranges in any order into the ascending, disjoint, non-adjacent form.
std::vector<UidRange> normalise_ranges(std::vector<UidRange> ranges);

// A sequence-set of UIDs ("1:3,7,9:10"; a range may be written high to low). "*", 0, a
// number past 2^32-1, an empty member and a set naming more than `max_count` UIDs are
// refused: a listing is whole and exact or it is not used.
Result<std::vector<UidRange>> parse_uid_set(std::string_view set, std::uint64_t max_count);

// Gathers the answer of one UID SEARCH from its untagged responses: ESEARCH's ALL (the
// correlator must name `tag` when there is one) or SEARCH's numbers. At most `max_count`
// UIDs are taken; past that, or on a malformed answer, the response is an error.
class UidListingReader {
 public:
  UidListingReader(std::string tag, std::uint64_t max_count)
      : tag_(std::move(tag)), max_count_(max_count) {}
  // Responses other than SEARCH and ESEARCH (and ESEARCH for another tag) are left alone.
  Result<void> take(const Response& r);
  // Whether the answer came: a server that sent neither form answered nothing.
  bool answered() const { return answered_; }
  // The UIDs taken, merged.
  std::vector<UidRange> ranges() &&;

 private:
  std::string tag_;
  std::uint64_t max_count_;
  std::uint64_t count_ = 0;
  bool answered_ = false;
  std::vector<UidRange> ranges_;
};

}  // namespace qd::imap
