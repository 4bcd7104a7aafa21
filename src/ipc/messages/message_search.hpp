#pragma once
// Local search over the cached mail: the full-text index while it is complete, substring
// patterns otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/message_record.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::size_t kMaxSearchTerms = 6;
inline constexpr std::int64_t kDefaultSearchLimit = 100;

// The terms of a query: split at Unicode white space, at most six.
std::vector<std::string> search_terms(std::string_view query);

// Each term quoted for FTS5 (inner quotes doubled), joined with " AND ".
std::string fts_match_expression(const std::vector<std::string>& terms);

// "%" + the term with \, % and _ escaped by a backslash + "%".
std::string like_pattern(std::string_view term);

// Whether the full-text path may answer: the index is complete and no term is shorter than
// three characters (the trigram index can't match those).
bool search_uses_fts(const std::vector<std::string>& terms, bool index_ready);

// `index_ready` is the state of the full-text backfill at the time of the call.
Result<std::vector<MessageDto>> search_messages(sql::Connection& c, std::string_view query,
                                                std::optional<std::int64_t> limit,
                                                bool index_ready);

}  // namespace qd
