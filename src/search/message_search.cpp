#include "search/message_search.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "lib/debug_log.hpp"
#include "lib/unicode_text.hpp"
#include "search/fts_index.hpp"
#include "search/search_match.hpp"
#include "store/word_suffixes.hpp"

namespace qd {

namespace {

// Word pieces of one term looked up in the word index.
constexpr std::size_t kWordPiecesPerTerm = 4;
// A piece that starts at most this many distinct terms of the word index is looked up as
// those terms: a prefix query merges every matching term's list into one buffer before the
// first row is read, several times the cost of reading the lists as they lie.
constexpr std::size_t kExactTermsPerPiece = 8;
// Once the index is merged down to a few segments a term is a seek or two, so a piece's
// terms are read as they lie up to many more of them (on many segments each term costs a
// seek per segment and the prefix merge wins).
constexpr std::size_t kExactTermsPerPieceMerged = 128;
constexpr int kMergedSegments = 4;
// The newest rows where a query's word pieces meet, read at most: beyond them the trigrams
// drive, as for a single common word.
constexpr std::int64_t kMeetingIds = 20000;
// A rare lookup of whole-word pieces with more rows than this many times the limit is read
// among the newest ids instead of sorted whole.
constexpr std::int64_t kRangedRareRows = 4;

// The message columns with the alias m.
constexpr const char* kQualifiedColumns =
    "m.id AS id, m.account_id AS account_id, m.folder AS folder, m.uid AS uid, "
    "COALESCE(m.message_id,'') AS message_id, COALESCE(NULLIF(m.from_name,''), m.from_addr) AS "
    "name, COALESCE(m.from_addr,'') AS from_addr, COALESCE(m.subject,'') AS subject, "
    "COALESCE(m.snippet,'') AS snippet, COALESCE(m.date_ts,0) AS date_ts, m.seen AS seen, "
    "m.flagged AS flagged, m.answered AS answered, m.has_attach AS has_attach, m.body_text AS "
    "body_text, m.body_html AS body_html, COALESCE(m.to_addrs,'') AS to_addrs, "
    "COALESCE(m.cc,'') AS cc, COALESCE(m.bcc,'') AS bcc";

constexpr const char* kTermClause =
    "(from_name LIKE ? ESCAPE '\\' OR from_addr LIKE ? ESCAPE '\\' OR subject LIKE ? ESCAPE "
    "'\\' OR snippet LIKE ? ESCAPE '\\' OR body_text LIKE ? ESCAPE '\\' OR to_addrs LIKE ? "
    "ESCAPE '\\' OR cc LIKE ? ESCAPE '\\')";

// Both statements return their rows in this order: newest first, missing dates last, equal
// dates in id order (the order the index and the table yield them in before a stable sort).
// idx_msg_recent serves it without sorting.
constexpr const char* kNewestFirst =
    " ORDER BY messages.date_ts IS NULL, messages.date_ts DESC, messages.id";

Result<std::vector<MessageDto>> search_like(sql::Connection& c,
                                            const std::vector<std::string>& terms,
                                            std::int64_t limit) {
  std::string clauses;
  sql::Params params;
  for (const auto& t : terms) {
    if (!clauses.empty()) clauses += " AND ";
    clauses += kTermClause;
    const std::string pat = like_pattern(t);
    for (int i = 0; i < 7; ++i) params.emplace_back(pat);
  }
  const std::string sql = std::string("SELECT ") + kQualifiedColumns +
                          " FROM messages m JOIN (SELECT id FROM messages WHERE " + clauses +
                          " ORDER BY date_ts DESC LIMIT " + std::to_string(limit) +
                          ") k ON k.id = m.id ORDER BY m.date_ts DESC";
  return message_rows(c, sql, params);
}

Result<std::vector<MessageDto>> rows_by_id(sql::Connection& c,
                                           const std::vector<std::int64_t>& ids) {
  const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?1";
  std::vector<MessageDto> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    QD_TRY_ASSIGN(auto one, message_rows(c, sql, {id}));
    for (auto& m : one) out.push_back(std::move(m));
  }
  return out;
}

struct Walk {
  std::vector<std::int64_t> ids;
  bool complete = false;  // the ids are the answer: the limit was reached or every row seen
};

// Messages newest first, each tested in our own code, until `limit` match or `max_rows` rows
// (none: every row) have been looked at.
Result<Walk> walk_newest(sql::Connection& c, TermMatcher& m, std::int64_t limit,
                         std::optional<std::int64_t> max_rows, SearchWork& work) {
  QD_TRY_ASSIGN(auto st, c.prepare(std::string("SELECT id, ") + kSearchColumns + " FROM messages" +
                                   kNewestFirst));
  Walk out;
  for (std::int64_t looked = 0;; ++looked) {
    if (max_rows && looked == *max_rows) return out;
    QD_TRY_ASSIGN(const bool more, st.step());
    if (!more) break;
    ++work.rows_tested;
    if (!statement_row_matches(m, st.raw(), 1)) continue;
    out.ids.push_back(sqlite3_column_int64(st.raw(), 0));
    if (static_cast<std::int64_t>(out.ids.size()) == limit) break;
  }
  out.complete = true;
  return out;
}

// Up to `count` trigrams spread evenly over a term, first and last included.
std::vector<std::string> spread_trigrams(std::string_view term, std::size_t count) {
  std::vector<std::size_t> starts;  // byte offset of every code point, and the end
  for (std::size_t i = 0; i < term.size(); ++i)
    if ((static_cast<unsigned char>(term[i]) & 0xC0) != 0x80) starts.push_back(i);
  const std::size_t n = starts.size();
  starts.push_back(term.size());
  std::vector<std::string> out;
  if (n < 3) return out;
  const std::size_t last = n - 3;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = count == 1 ? 0 : last * k / (count - 1);
    std::string tri(term.substr(starts[at], starts[at + 3] - starts[at]));
    if (std::find(out.begin(), out.end(), tri) == out.end()) out.push_back(std::move(tri));
  }
  return out;
}

// The index's tokens that drive a query, as a match expression, with the smallest document
// count among them: an upper bound on the candidates it yields.
struct Drive {
  const char* index = "msg_fts";
  std::string match;
  // The rarest token's list size, counted up to kFewCandidates + 1; 0: some token is in no
  // message, so nothing matches.
  std::int64_t bound = 0;
};

std::string fts_token(std::string_view token) {
  std::string out = "\"";
  for (char ch : token) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Each term becomes the AND of its distinct trigrams (the index keeps no positions), and the
// index's own list sizes pick which of them are worth reading: a term's rarest trigram always,
// others only while their lists stay near its size, since a long list read to narrow a short
// one costs more than testing the few extra candidates. A list is counted only up to the
// number of candidates worth sorting (a full count of a common trigram reads its whole list).
// A long term gives a few of its trigrams spread over it.
Result<Drive> drive_tokens(sql::Connection& c, const std::vector<std::string>& terms,
                           TermMatcher& m) {
  QD_TRY_ASSIGN(auto count, c.prepare("SELECT COUNT(*) FROM (SELECT rowid FROM msg_fts WHERE "
                                      "msg_fts MATCH ?1 LIMIT ?2)"));
  Drive d;
  std::optional<std::int64_t> bound;
  for (const auto& t : terms) {
    std::vector<std::string> tokens;
    if (code_point_count(t) > kMaxIndexedTermChars) {
      for (const auto& tri : spread_trigrams(t, kNarrowingTrigrams))
        for (auto& tok : index_tokens(m, tri)) tokens.push_back(std::move(tok));
    } else {
      tokens = index_tokens(m, t);
    }
    std::vector<std::pair<std::int64_t, std::string>> counted;
    for (auto& tok : tokens) {
      sqlite3_reset(count.raw());
      QD_TRY(count.bind({fts_token(tok), kFewCandidates + 1}));
      QD_TRY_ASSIGN(const bool found, count.step());
      const std::int64_t docs = found ? sqlite3_column_int64(count.raw(), 0) : 0;
      if (docs == 0) {
        sqlite3_reset(count.raw());
        return Drive{};
      }
      counted.emplace_back(docs, std::move(tok));
    }
    sqlite3_reset(count.raw());
    std::sort(counted.begin(), counted.end());
    for (std::size_t i = 0; i < counted.size() && i < kTokensPerTerm; ++i) {
      if (i > 0 && counted[i].first > counted[0].first * kTokenListRatio) break;
      if (!d.match.empty()) d.match += " AND ";
      d.match += fts_token(counted[i].second);
    }
    if (!counted.empty()) bound = std::min(bound.value_or(INT64_MAX), counted[0].first);
  }
  // Terms of three or more characters always give a token; this is a guard, not a plan.
  if (d.match.empty()) return AppError::db("no index token for the query");
  d.bound = bound.value_or(0);
  return d;
}

// The word index's lookups: each word piece of a term (text between separators, three code
// points or more) is a prefix of a suffix token of any text holding the term, so the AND of
// the pieces' prefix queries holds every matching row. A piece's entries in the terms table
// (one per word and message) are read only up to the number worth sorting.
struct WordPieces {
  // The AND of the rare pieces (each with at most kFewCandidates entries); a bound of 0 when
  // some piece is in no message. None when no piece is rare.
  std::optional<Drive> rare;
  // The AND of every distinct piece, and how many there are.
  std::string all;
  std::size_t distinct = 0;
  // Every term is one word piece the index holds whole (three to kMaxSuffixChars code
  // points between separators): the rows holding every piece are exactly the matches.
  bool exact = false;
  // Every piece is looked up as its few terms, each list read as it lies (no prefix query).
  bool listed = true;
  // The rare lookup names every piece, so its rows need no test when `exact`.
  bool rare_whole = false;
};

// The word index's terms that start with `key` (every one sorts in [key, above)), found one
// seek at a time; none when there are more than `most`. No term holds a byte
// below '0', so the first term past `t` that is not `t` itself sorts at or above t + "\x01".
Result<std::optional<std::vector<std::string>>> terms_starting(sql::Statement& next,
                                                               const std::string& key,
                                                               const std::string& above,
                                                               std::size_t most) {
  std::vector<std::string> out;
  std::string from = key;
  for (;;) {
    sqlite3_reset(next.raw());
    QD_TRY(next.bind({from, above}));
    QD_TRY_ASSIGN(const bool found, next.step());
    if (!found) break;
    const auto* text = sqlite3_column_text(next.raw(), 0);
    std::string term(text ? reinterpret_cast<const char*>(text) : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(next.raw(), 0)));
    if (out.size() == most) {
      sqlite3_reset(next.raw());
      return std::optional<std::vector<std::string>>{};
    }
    from = term + '\x01';
    out.push_back(std::move(term));
  }
  sqlite3_reset(next.raw());
  return std::optional<std::vector<std::string>>{std::move(out)};
}

// A piece as a match expression of the word index: its terms when they are few, else the
// prefix query.
std::string piece_match(const std::string& key,
                        const std::optional<std::vector<std::string>>& terms) {
  if (!terms || terms->empty()) return fts_token(key) + " *";
  if (terms->size() == 1) return fts_token(terms->front());
  std::string out = "(";
  for (const auto& t : *terms) {
    if (out.size() > 1) out += " OR ";
    out += fts_token(t);
  }
  return out + ")";
}

// Whether a folded term is one piece of the word index, held whole in its tokens.
bool whole_piece(std::string_view folded) {
  const auto runs = word_runs(folded);
  if (runs.size() != 1 || runs.front().size() != folded.size()) return false;
  const std::size_t n = code_point_count(folded);
  return n >= 3 && n <= kMaxSuffixChars;
}

Result<WordPieces> word_pieces(sql::Connection& c, const TermMatcher& m) {
  QD_TRY_ASSIGN(auto entries, c.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM msg_word_terms "
                                        "WHERE term >= ?1 AND term < ?2 LIMIT ?3)"));
  QD_TRY_ASSIGN(auto next_term, c.prepare("SELECT term FROM msg_word_terms WHERE term >= ?1 AND "
                                          "term < ?2 LIMIT 1"));
  // An unreadable structure record only costs the merged index's shortcut.
  const auto segments = fts_segment_count(c, "msg_words");
  const std::size_t most_terms = segments && *segments && **segments <= kMergedSegments
                                     ? kExactTermsPerPieceMerged
                                     : kExactTermsPerPiece;
  WordPieces out;
  out.exact = std::all_of(m.terms.begin(), m.terms.end(), whole_piece);
  Drive rare;
  rare.index = "msg_words";
  std::optional<std::int64_t> bound;
  std::vector<std::string> seen;
  // Common pieces that are read as they lie: cheap to add to a rare lookup to make it whole.
  std::string common_listed;
  bool common_merged = false;
  for (const auto& folded : m.terms) {
    std::size_t pieces = 0;
    for (const auto run : word_runs(folded)) {
      if (code_point_count(run) < 3) continue;
      if (++pieces > kWordPiecesPerTerm) break;
      const std::string key(first_code_points(run, kMaxSuffixChars));
      // Every term that starts with the key sorts below this; a byte 0xFF (never in UTF-8) has
      // no successor, and such a piece is left to the trigrams.
      if (static_cast<unsigned char>(key.back()) == 0xFF) {
        out.exact = false;
        continue;
      }
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      std::string above = key;
      above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
      sqlite3_reset(entries.raw());
      QD_TRY(entries.bind({key, above, kFewCandidates + 1}));
      QD_TRY_ASSIGN(const bool found, entries.step());
      const std::int64_t n = found ? sqlite3_column_int64(entries.raw(), 0) : 0;
      sqlite3_reset(entries.raw());
      if (n == 0) {
        out.rare = Drive{};
        return out;
      }
      QD_TRY_ASSIGN(const auto terms, terms_starting(next_term, key, above, most_terms));
      const std::string match = piece_match(key, terms);
      if (!terms) out.listed = false;
      if (!out.all.empty()) out.all += " AND ";
      out.all += match;
      ++out.distinct;
      if (n > kFewCandidates) {
        if (terms) {
          common_listed += " AND " + match;
        } else {
          common_merged = true;
        }
        continue;
      }
      if (!rare.match.empty()) rare.match += " AND ";
      rare.match += match;
      bound = std::min(bound.value_or(INT64_MAX), n);
    }
  }
  if (bound) {
    rare.bound = *bound;
    // A common piece read as it lies costs less than testing the rare pieces' rows against it.
    if (out.exact && !common_merged) {
      rare.match += common_listed;
      out.rare_whole = true;
    }
    out.rare = std::move(rare);
  }
  return out;
}

// The rows holding every piece, newest ids first: words common on their own often seldom
// meet, and their intersection costs a read of each piece's list, not a test of each row.
// Up to kMeetingIds ids; `all` tells whether they are every one.
struct Meeting {
  std::vector<std::int64_t> ids;  // descending
  bool all = true;
};

Result<Meeting> words_meeting(sql::Connection& c, const WordPieces& w) {
  QD_TRY_ASSIGN(auto st, c.prepare("SELECT rowid FROM msg_words WHERE msg_words MATCH ?1 ORDER BY "
                                   "rowid DESC LIMIT ?2"));
  QD_TRY(st.bind({w.all, kMeetingIds + 1}));
  Meeting out;
  for (;;) {
    QD_TRY_ASSIGN(const bool more, st.step());
    if (!more) break;
    out.ids.push_back(sqlite3_column_int64(st.raw(), 0));
  }
  if (static_cast<std::int64_t>(out.ids.size()) > kMeetingIds) {
    out.ids.pop_back();
    out.all = false;
  }
  return out;
}

// Tests the rows of `candidates` (ids first, then the type and value of each one's date), in
// their order, until `limit` match. Returns the matching ids and the last one's date. Without
// a matcher every candidate is a match (the index's rows are exactly the matches).
struct Tested {
  std::vector<std::int64_t> ids;
  std::string last_type;
  sql::Value last_date{nullptr};
};

Result<Tested> test_candidates(sql::Connection& c, sql::Statement& candidates, TermMatcher* m,
                               std::int64_t limit, SearchWork& work) {
  QD_TRY_ASSIGN(auto row, c.prepare(std::string("SELECT ") + kSearchColumns +
                                    " FROM messages WHERE id = ?1"));
  Tested out;
  while (static_cast<std::int64_t>(out.ids.size()) < limit) {
    QD_TRY_ASSIGN(const bool more, candidates.step());
    if (!more) break;
    const std::int64_t id = sqlite3_column_int64(candidates.raw(), 0);
    if (m) {
      sqlite3_reset(row.raw());
      QD_TRY(row.bind({id}));
      QD_TRY_ASSIGN(const bool found, row.step());
      if (!found) continue;
      ++work.rows_tested;
      if (!statement_row_matches(*m, row.raw(), 0)) continue;
    }
    out.ids.push_back(id);
    out.last_type = reinterpret_cast<const char*>(sqlite3_column_text(candidates.raw(), 1));
    if (out.last_type == "integer")
      out.last_date = sql::Value(sqlite3_column_int64(candidates.raw(), 2));
    else if (out.last_type == "real")
      out.last_date = sql::Value(sqlite3_column_double(candidates.raw(), 2));
    else
      out.last_date = sql::Value(nullptr);
  }
  sqlite3_reset(row.raw());
  return out;
}

// An index's candidates (`index` is msg_fts or msg_words, never outside input), newest first,
// with their dates; `ranged`, only those at or above the id bound as ?2.
std::string candidates_sql(std::string_view index, bool ranged) {
  const std::string ix(index);
  return "SELECT mm.id, typeof(mm.date_ts), mm.date_ts FROM " + ix +
         " f CROSS JOIN messages mm ON mm.id = f.rowid WHERE " + ix + " MATCH ?1" +
         (ranged ? " AND f.rowid >= ?2" : "") +
         " ORDER BY mm.date_ts IS NULL, mm.date_ts DESC, mm.id";
}

// Every candidate of the index, newest first, each tested whole until the limit is reached.
Result<std::vector<std::int64_t>> search_candidates(sql::Connection& c, const Drive& d,
                                                    TermMatcher* m, std::int64_t limit,
                                                    SearchWork& work) {
  QD_TRY_ASSIGN(auto candidates, c.prepare(candidates_sql(d.index, false)));
  QD_TRY(candidates.bind({d.match}));
  QD_TRY_ASSIGN(auto tested, test_candidates(c, candidates, m, limit, work));
  return std::move(tested.ids);
}

// An index's candidates at or above an id, newest first, with their dates.
Result<std::optional<sql::Statement>> ranged_candidates(sql::Connection& c, std::string_view index,
                                                        const std::string& match,
                                                        std::int64_t from) {
  QD_TRY_ASSIGN(auto st, c.prepare(candidates_sql(index, true)));
  QD_TRY(st.bind({match, from}));
  return std::optional<sql::Statement>{std::move(st)};
}

// The rows of `ids` (descending) at or above `from`, newest first, with their dates.
Result<sql::Statement> listed_candidates(sql::Connection& c, const std::vector<std::int64_t>& ids,
                                         std::int64_t from) {
  OJson list = OJson::array();
  for (std::int64_t id : ids) {
    if (id < from) break;
    list.push_back(id);
  }
  QD_TRY_ASSIGN(auto st,
                c.prepare("SELECT id, typeof(date_ts), date_ts FROM messages WHERE id IN "
                          "(SELECT value FROM json_each(?1)) ORDER BY date_ts IS NULL, date_ts "
                          "DESC, id"));
  QD_TRY(st.bind({list.dump()}));
  return st;
}

// The rows of `ids`, newest first, each tested whole until the limit is reached.
Result<std::vector<std::int64_t>> search_ids(sql::Connection& c,
                                             const std::vector<std::int64_t>& ids, TermMatcher* m,
                                             std::int64_t limit, SearchWork& work) {
  QD_TRY_ASSIGN(auto candidates, listed_candidates(c, ids, INT64_MIN));
  QD_TRY_ASSIGN(auto tested, test_candidates(c, candidates, m, limit, work));
  return std::move(tested.ids);
}

// A source of candidates at or above an id, newest first, with their dates; none when it
// can't give all of them.
using CandidatesFrom = std::function<Result<std::optional<sql::Statement>>(std::int64_t from)>;
// Whether a row matches, when known without testing it.
using KnownMatch = std::function<std::optional<bool>(std::int64_t id)>;

// The matches among the newest ids, in the statement's order: the index reads only the tail
// of each token's list, so the work follows the range, not the number of matches. The range
// is widened until it holds the limit; then every message outside it that sorts at or above
// the last row found (few, where ids follow dates) is tested whole, so the answer is the
// statement's. None when the ids don't follow the dates closely enough to pay off.
// With `known`, the candidates are exactly the matches, and an older row is tested only when
// `known` can't tell.
Result<std::optional<std::vector<MessageDto>>> search_recent_ids(
    sql::Connection& c, const CandidatesFrom& from_id, TermMatcher& m, std::int64_t limit,
    SearchWork& work, const KnownMatch* known = nullptr) {
  using Answer = std::optional<std::vector<MessageDto>>;
  QD_TRY_ASSIGN(const auto low,
                c.query_scalar<std::optional<std::int64_t>>("SELECT MIN(id) FROM messages"));
  QD_TRY_ASSIGN(const auto high,
                c.query_scalar<std::optional<std::int64_t>>("SELECT MAX(id) FROM messages"));
  if (!low || !high) return Answer{};
  std::int64_t span = std::max<std::int64_t>(2 * limit, kFirstIdSpan);
  for (int round = 0; round < kIdSpanRounds; ++round) {
    // Half the store or more: reading every candidate costs no more.
    if (span >= (*high - *low) / 2) return Answer{};
    const std::int64_t from = *high - span + 1;
    QD_TRY_ASSIGN(auto newest, from_id(from));
    if (!newest) return Answer{};
    QD_TRY_ASSIGN(auto tested, test_candidates(c, *newest, known ? nullptr : &m, limit, work));
    auto& ids = tested.ids;
    const auto found = static_cast<std::int64_t>(ids.size());
    if (found < limit) {
      // Widen toward the range the rate seen so far needs, with room to spare.
      const std::int64_t needed = span * limit / std::max<std::int64_t>(found, 1) * 3 / 2;
      span = std::max(needed, span * 4);
      continue;
    }
    if (tested.last_type != "integer" && tested.last_type != "real") return Answer{};
    // Older ids that sort at or above the last row: only these can still belong in.
    QD_TRY_ASSIGN(auto older, c.prepare(std::string("SELECT id, ") + kSearchColumns +
                                        " FROM messages WHERE (date_ts IS NULL) = 0 AND "
                                        "date_ts >= ?1 AND id < ?2 LIMIT ?3"));
    QD_TRY(older.bind({tested.last_date, from, kMaxOlderRows + 1}));
    std::int64_t looked = 0;
    for (;;) {
      QD_TRY_ASSIGN(const bool more, older.step());
      if (!more) break;
      if (++looked > kMaxOlderRows) return Answer{};
      const std::int64_t id = sqlite3_column_int64(older.raw(), 0);
      std::optional<bool> match = known ? (*known)(id) : std::nullopt;
      if (!match) {
        ++work.rows_tested;
        match = statement_row_matches(m, older.raw(), 1);
      }
      if (*match) ids.push_back(id);
    }
    OJson list = OJson::array();
    for (std::int64_t id : ids) list.push_back(id);
    QD_TRY_ASSIGN(auto rows,
                  message_rows(c,
                               std::string("SELECT ") + kMessageColumns +
                                   " FROM messages WHERE id IN (SELECT value FROM json_each(?1))" +
                                   kNewestFirst + " LIMIT ?2",
                               {list.dump(), limit}));
    return Answer{std::move(rows)};
  }
  return Answer{};
}

bool has_long_term(const std::vector<std::string>& terms) {
  for (const auto& t : terms)
    if (code_point_count(t) > kMaxIndexedTermChars) return true;
  return false;
}

std::optional<std::int64_t> window_rows(std::int64_t limit) {
  if (limit > kMaxWindowLimit) return std::nullopt;
  return limit + kSearchWindowRows;
}

Result<std::vector<MessageDto>> plan_full_text(sql::Connection& c,
                                               const std::vector<std::string>& terms,
                                               std::int64_t limit, SearchWork& work) {
  // A store without the indexes fails here, before anything else is asked of it.
  QD_TRY(c.prepare_only("SELECT rowid FROM msg_fts WHERE msg_fts MATCH ?1"));
  QD_TRY(c.prepare_only("SELECT rowid FROM msg_words WHERE msg_words MATCH ?1"));
  QD_TRY_ASSIGN(auto m, make_term_matcher(c, terms, TermFolding::FullText));
  if (!has_long_term(terms)) {
    QD_TRY_ASSIGN(const auto words, word_pieces(c, m));
    if (words.rare && words.rare->bound == 0) {
      work.plan = SearchPlan::Nothing;
      return std::vector<MessageDto>{};
    }
    // Pieces whose terms are read as they lie, with rows that need no test: only the tail of
    // each list, among the newest ids, as the trigrams are read for a common word. Sorting a
    // rare lookup's rows whole costs less only where it holds few more than the limit.
    if (words.exact && words.listed && limit <= kMaxWindowLimit &&
        (!words.rare || words.rare->bound > kRangedRareRows * limit)) {
      const CandidatesFrom ranged = [&](std::int64_t from) {
        return ranged_candidates(c, "msg_words", words.all, from);
      };
      // Older rows outside the range are tested.
      const KnownMatch untold = [](std::int64_t) { return std::optional<bool>{}; };
      QD_TRY_ASSIGN(auto recent, search_recent_ids(c, ranged, m, limit, work, &untold));
      if (recent) {
        work.plan = SearchPlan::RecentIds;
        work.word_index = true;
        return std::move(*recent);
      }
    }
    if (words.rare) {
      work.plan = SearchPlan::FullText;
      work.word_index = true;
      TermMatcher* test = words.exact && words.rare_whole ? nullptr : &m;
      QD_TRY_ASSIGN(auto ids, search_candidates(c, *words.rare, test, limit, work));
      return rows_by_id(c, ids);
    }
    // One common word is worth the word index when its terms are read as they lie and its
    // rows need no test; two or more pieces meet there before any row is read.
    if (words.distinct >= 2 || (words.distinct == 1 && words.exact && words.listed)) {
      QD_TRY_ASSIGN(const auto meeting, words_meeting(c, words));
      TermMatcher* test = words.exact ? nullptr : &m;
      if (meeting.all && static_cast<std::int64_t>(meeting.ids.size()) <= kFewCandidates) {
        work.plan = meeting.ids.empty() ? SearchPlan::Nothing : SearchPlan::FullText;
        work.word_index = true;
        QD_TRY_ASSIGN(auto ids, search_ids(c, meeting.ids, test, limit, work));
        return rows_by_id(c, ids);
      }
      // Many meet: the newest of them, as for one common word. The ids read hold every
      // meeting row at or above the oldest of them.
      const CandidatesFrom listed =
          [&](std::int64_t from) -> Result<std::optional<sql::Statement>> {
        if (!meeting.all && from < meeting.ids.back()) return std::optional<sql::Statement>{};
        QD_TRY_ASSIGN(auto st, listed_candidates(c, meeting.ids, from));
        return std::optional<sql::Statement>{std::move(st)};
      };
      // Rows the ids read cover match exactly when they are among them.
      const KnownMatch known = [&](std::int64_t id) -> std::optional<bool> {
        if (!meeting.all && id < meeting.ids.back()) return std::nullopt;
        return std::binary_search(meeting.ids.begin(), meeting.ids.end(), id,
                                  std::greater<std::int64_t>());
      };
      if (limit <= kMaxWindowLimit) {
        QD_TRY_ASSIGN(auto recent,
                      search_recent_ids(c, listed, m, limit, work, words.exact ? &known : nullptr));
        if (recent) {
          work.plan = SearchPlan::RecentIds;
          work.word_index = true;
          return std::move(*recent);
        }
      }
    }
  }
  QD_TRY_ASSIGN(const auto d, drive_tokens(c, terms, m));
  if (d.bound == 0) {
    work.plan = SearchPlan::Nothing;
    return std::vector<MessageDto>{};
  }
  if (has_long_term(terms)) {
    work.plan = SearchPlan::Narrowed;
    QD_TRY_ASSIGN(auto ids, search_candidates(c, d, &m, limit, work));
    return rows_by_id(c, ids);
  }
  // Few candidates are read whole and sorted; many are read from the newest ids down.
  if (d.bound > kFewCandidates && limit <= kMaxWindowLimit) {
    const CandidatesFrom trigrams = [&](std::int64_t from) {
      return ranged_candidates(c, d.index, d.match, from);
    };
    QD_TRY_ASSIGN(auto recent, search_recent_ids(c, trigrams, m, limit, work));
    if (recent) {
      work.plan = SearchPlan::RecentIds;
      return std::move(*recent);
    }
  }
  work.plan = SearchPlan::FullText;
  QD_TRY_ASSIGN(auto ids, search_candidates(c, d, &m, limit, work));
  return rows_by_id(c, ids);
}

Result<std::vector<MessageDto>> plan_pattern(sql::Connection& c,
                                             const std::vector<std::string>& terms,
                                             std::int64_t limit, SearchWork& work) {
  QD_TRY_ASSIGN(auto m, make_term_matcher(c, terms, TermFolding::Pattern));
  // A long pattern costs the statement time in proportion to its length on every row, and
  // past the store's pattern limit the statement refuses it: the walk's test does neither.
  if (has_long_term(terms)) {
    work.plan = SearchPlan::PatternWalk;
    QD_TRY_ASSIGN(auto walk, walk_newest(c, m, limit, std::nullopt, work));
    return rows_by_id(c, walk.ids);
  }
  if (auto window = window_rows(limit)) {
    QD_TRY_ASSIGN(auto walk, walk_newest(c, m, limit, *window, work));
    if (walk.complete) {
      work.plan = SearchPlan::Window;
      return rows_by_id(c, walk.ids);
    }
  }
  work.plan = SearchPlan::Pattern;
  return search_like(c, terms, limit);
}

}  // namespace

std::string fts_match_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char ch : t) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out;
}

std::string like_pattern(std::string_view term) {
  std::string out = "%";
  for (char ch : term) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

bool search_uses_fts(const std::vector<std::string>& terms, bool index_ready) {
  if (!index_ready) return false;
  for (const auto& t : terms)
    if (code_point_count(t) < 3) return false;
  return true;
}

Result<std::vector<MessageDto>> search_messages(sql::Connection& c, std::string_view query,
                                                std::optional<std::int64_t> limit, bool index_ready,
                                                SearchWork* work) {
  SearchWork local;
  SearchWork& w = work ? *work : local;
  w = SearchWork{};
  const auto terms = search_terms(query);
  if (terms.empty()) return std::vector<MessageDto>{};
  const std::int64_t lim = limit ? std::max<std::int64_t>(*limit, 0) : kDefaultSearchLimit;
  if (lim == 0) return std::vector<MessageDto>{};
  // No stored text holds a NUL where either statement would see it (the pattern statement
  // cuts its pattern there and the index fails the query), so such a term matches nothing.
  for (const auto& t : terms)
    if (t.find('\0') != std::string::npos) return std::vector<MessageDto>{};
  // One read transaction for the whole search: its many small statements then share one
  // snapshot of the log instead of each taking and dropping its locks. Inside a caller's
  // transaction the search simply joins it.
  std::optional<sql::Transaction> reading;
  if (!c.in_transaction()) {
    auto begun = sql::Transaction::begin(c);
    if (begun) reading.emplace(std::move(*begun));
  }
  if (search_uses_fts(terms, index_ready)) {
    auto rows = plan_full_text(c, terms, lim, w);
    if (rows) return rows;
    debug_log_dedup("fts_query", "fts search fell back to LIKE: " + rows.error().text);
  }
  return plan_pattern(c, terms, lim, w);
}

Result<std::vector<MessageDto>> search_with_hits(sql::Connection& c, std::string_view query,
                                                 std::optional<std::int64_t> limit,
                                                 bool index_ready,
                                                 const std::vector<std::int64_t>& hits) {
  QD_TRY_ASSIGN(auto found, search_messages(c, query, limit, index_ready));
  if (hits.empty()) return found;
  OJson matched = OJson::array();
  for (const auto& m : found) matched.push_back(m.id);
  OJson extra = OJson::array();
  for (std::int64_t id : hits) extra.push_back(id);
  return message_rows(
      c,
      std::string("SELECT ") + kMessageColumns +
          " FROM messages WHERE id IN (SELECT value FROM json_each(?1)) OR (id IN (SELECT value "
          "FROM json_each(?2)) AND NOT EXISTS (SELECT 1 FROM messages o WHERE o.id IN (SELECT "
          "value FROM json_each(?1)) AND o.account_id = messages.account_id AND o.message_id = "
          "messages.message_id AND o.message_id <> ''))" +
          kNewestFirst,
      {matched.dump(), extra.dump()});
}

}  // namespace qd
