#include "ipc/messages/message_search.hpp"

#include "lib/debug_log.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

namespace {

// The message columns with the alias m.
constexpr const char* kQualifiedColumns =
    "m.id, m.account_id, m.folder, m.uid, COALESCE(m.message_id,''), "
    "COALESCE(NULLIF(m.from_name,''), m.from_addr), COALESCE(m.from_addr,''), "
    "COALESCE(m.subject,''), COALESCE(m.snippet,''), COALESCE(m.date_ts,0), m.seen, m.flagged, "
    "m.answered, m.has_attach, m.body_text, m.body_html, COALESCE(m.to_addrs,''), "
    "COALESCE(m.cc,'')";

constexpr const char* kTermClause =
    "(from_name LIKE ? ESCAPE '\\' OR from_addr LIKE ? ESCAPE '\\' OR subject LIKE ? ESCAPE "
    "'\\' OR snippet LIKE ? ESCAPE '\\' OR body_text LIKE ? ESCAPE '\\' OR to_addrs LIKE ? "
    "ESCAPE '\\' OR cc LIKE ? ESCAPE '\\')";

Result<std::vector<MessageDto>> search_fts(sql::Connection& c,
                                           const std::vector<std::string>& terms,
                                           std::int64_t limit) {
  const std::string sql =
      std::string("SELECT ") + kQualifiedColumns +
      " FROM messages m JOIN (SELECT mm.id AS id FROM msg_fts f JOIN messages mm ON mm.id = "
      "f.rowid WHERE msg_fts MATCH ?1 ORDER BY mm.date_ts DESC LIMIT " +
      std::to_string(limit) + ") k ON k.id = m.id ORDER BY m.date_ts DESC";
  return message_rows(c, sql, {fts_match_expression(terms)});
}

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

}  // namespace

std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> out;
  for (auto piece : split_unicode_whitespace(query)) {
    if (out.size() == kMaxSearchTerms) break;
    out.emplace_back(piece);
  }
  return out;
}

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
                                                std::optional<std::int64_t> limit,
                                                bool index_ready) {
  const auto terms = search_terms(query);
  if (terms.empty()) return std::vector<MessageDto>{};
  const std::int64_t lim = limit ? std::max<std::int64_t>(*limit, 0) : kDefaultSearchLimit;
  if (search_uses_fts(terms, index_ready)) {
    auto rows = search_fts(c, terms, lim);
    if (rows) return rows;
    debug_log_dedup("fts_query", "fts search fell back to LIKE: " + rows.error().text);
  }
  return search_like(c, terms, lim);
}

}  // namespace qd
