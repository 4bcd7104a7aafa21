/*
 * Reads the UIDs a server lists and keeps them as merged, inclusive ranges. UidListingReader::take
 * is fed one response at a time: a SEARCH adds numbers one by one, an ESEARCH passes its ALL set
 * to parse_uid_set, and both draw on one running count held against the same limit. The reader's
 * ranges() then merges what was gathered through normalise_ranges. That merged order is what
 * UidListing's count and contains rely on.
 */
#include "mail/imap/imap_uid_listing.hpp"

#include <algorithm>
#include <charconv>

#include "lib/ascii_text.hpp"

namespace qd::imap {

namespace {

AppError malformed_listing(std::string_view what) {
  return AppError::imap("malformed server response: " + std::string(what));
}

// Ten digits are enough for 4294967295 and cannot overflow the 64-bit number, so the range is
// checked after the conversion. A sign, a trailing character or "*" leaves the conversion short or
// failed and gives nothing.
std::optional<std::uint32_t> uid_number(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n == 0 || n > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint64_t UidListing::count() const {
  std::uint64_t n = 0;
  // Right only while the ranges are disjoint: 1:3 and 7:7 give 3 + 1 = 4, but an overlap would
  // count twice.
  for (const auto& [lo, hi] : ranges) n += std::uint64_t(hi) - lo + 1;
  return n;
}

bool UidListing::contains(std::uint32_t uid) const {
  // Finds the first range that starts past the UID, so only the one before it can hold it. With
  // 1:3 and 7:9, UID 5 lands on 7:9, and the range before ends at 3, so the answer is no. Unsorted
  // ranges would break the search.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), uid,
                             [](std::uint32_t u, const UidRange& r) { return u < r.first; });
  return it != ranges.begin() && std::prev(it)->second >= uid;
}

std::vector<UidRange> normalise_ranges(std::vector<UidRange> ranges) {
  for (auto& r : ranges)
    if (r.first > r.second) std::swap(r.first, r.second);
  if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
  std::vector<UidRange> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    // Ranges that merely touch are joined too: 4:6 follows 1:3 because 4 <= 3 + 1. The sum is
    // taken in 64 bits, since after 4294967295 it would wrap to 0.
    if (!out.empty() && std::uint64_t(r.first) <= std::uint64_t(out.back().second) + 1) {
      // The next range may lie wholly inside the last one, as 3:5 does in 1:10, so the larger end
      // is kept.
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

Result<std::vector<UidRange>> parse_uid_set(std::string_view set, std::uint64_t max_count) {
  std::vector<UidRange> out;
  std::uint64_t count = 0;
  while (true) {
    const std::size_t comma = set.find(',');
    const std::string_view member = set.substr(0, comma);
    const std::size_t colon = member.find(':');
    const auto lo = uid_number(member.substr(0, colon));
    // A single number is a range of one. In "1:2:3" the part after the first colon is "2:3", which
    // is no number, so the set is refused.
    const auto hi = colon == std::string_view::npos ? lo : uid_number(member.substr(colon + 1));
    if (!lo || !hi) return malformed_listing("a UID set");
    const UidRange r{std::min(*lo, *hi), std::max(*lo, *hi)};
    count += std::uint64_t(r.second) - r.first + 1;
    // Checked per member on the set as written, before merging: "1:3,2:4" counts six, though it
    // holds four UIDs.
    if (count > max_count)
      return malformed_listing("a UID set names more messages than the folder holds");
    out.push_back(r);
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  return normalise_ranges(std::move(out));
}

Result<void> UidListingReader::take(const Response& r) {
  if (r.kind != Response::Kind::Untagged) return ok_void();
  if (r.keyword == "SEARCH") {
    // Set before the numbers are read, so a SEARCH without any still counts as an answer, that of
    // no matches.
    answered_ = true;
    for (const Value& v : r.data) {
      const auto n = v.kind == Value::Kind::Atom ? uid_number(v.text) : std::nullopt;
      if (!n) return malformed_listing("SEARCH");
      if (++count_ > max_count_)
        return malformed_listing("SEARCH names more messages than the folder holds");
      // The sum wraps to 0 after 4294967295, but uid_number never yields 0, so no false match
      // follows. Numbers out of order start a range of their own and are merged in ranges().
      if (!ranges_.empty() && ranges_.back().second + 1 == *n) {
        ranges_.back().second = *n;  // the usual ascending answer folds as it comes
      } else {
        ranges_.emplace_back(*n, *n);
      }
    }
    return ok_void();
  }
  if (r.keyword != "ESEARCH") return ok_void();
  std::size_t i = 0;
  if (i < r.data.size() && r.data[i].is_list()) {
    const auto& items = r.data[i].items;
    const bool ours = items.size() == 2 && items[0].is_string_like() &&
                      ascii_iequals(items[0].text, "TAG") && items[1].is_string_like() &&
                      items[1].text == tag_;
    if (!ours) return ok_void();  // another command's answer
    ++i;
  }
  if (i >= r.data.size() || !r.data[i].is_string_like() || !ascii_iequals(r.data[i].text, "UID"))
    return malformed_listing("ESEARCH without UID");
  ++i;
  // An ESEARCH that passes this point without an ALL item is an answer with no UIDs.
  answered_ = true;
  // What remains is read as name and value pairs, hence the step of two; a name without its value
  // is an error.
  for (; i < r.data.size(); i += 2) {
    if (i + 1 >= r.data.size() || !r.data[i].is_string_like()) return malformed_listing("ESEARCH");
    if (!ascii_iequals(r.data[i].text, "ALL")) continue;  // MIN, MAX, COUNT...: not asked for
    const Value& v = r.data[i + 1];
    if (v.kind != Value::Kind::Atom) return malformed_listing("ESEARCH");
    // The set may use only what earlier responses left: with 10 allowed and 4 taken, it may name
    // 6.
    QD_TRY_ASSIGN(auto got, parse_uid_set(v.text, max_count_ - count_));
    for (const auto& g : got) count_ += std::uint64_t(g.second) - g.first + 1;
    ranges_.insert(ranges_.end(), got.begin(), got.end());
  }
  return ok_void();
}

std::vector<UidRange> UidListingReader::ranges() && {
  return normalise_ranges(std::move(ranges_));
}

}  // namespace qd::imap
