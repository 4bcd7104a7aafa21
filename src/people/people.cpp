/*
 * Answers address completions and the ranked list of correspondents from two lists cached on the
 * connection, and edits the table of hidden addresses. contacts() matches a LIKE pattern against
 * the distinct sender and recipient texts, which the tallies' update brings up to date first.
 * people() starts from the tallies in first-seen order, drops the addresses to leave out, then
 * sorts and cuts. That filtering runs on each call and outside the cached value, so hiding or
 * unhiding an address needs no recount.
 */
#include "people/people.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "lib/unicode_case.hpp"
#include "people/correspondent_tallies.hpp"
#include "people/sender_kind.hpp"
#include "store/messages_stamp.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr const char* kCreateHiddenPeople =
    "CREATE TABLE IF NOT EXISTS hidden_people (email TEXT PRIMARY KEY, created_at INTEGER)";

Result<std::unordered_set<std::string>> text_set(sql::Connection& c, std::string_view sql) {
  QD_TRY_ASSIGN(auto st, c.prepare(sql));
  std::unordered_set<std::string> out;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    QD_TRY_ASSIGN(auto v, st.row().get<std::string>(0));
    out.insert(std::move(v));
  }
  return out;
}

struct PeopleCache : MessagesDerived<SeenTallies> {
  using MessagesDerived::MessagesDerived;
};

// Every sender and recipient text, distinct, in byte order: kept in the store, or read from
// every message where the kept texts cannot be brought up to date.
using ContactTexts = std::vector<std::string>;

Result<ContactTexts> read_contact_texts(sql::Connection& c) {
  const bool kept = update_kept_correspondents(c).ok();
  // A failed update isn't passed on; it only selects the slower query, which builds the texts from
  // the messages. There a sender named Ann at a@x becomes "Ann <a@x>", one without a name stays
  // "a@x", and UNION drops duplicates.
  QD_TRY_ASSIGN(auto st,
                c.prepare(kept ? "SELECT text FROM contact_texts ORDER BY text"
                               : "SELECT DISTINCT addr FROM ( SELECT CASE WHEN from_name IS NOT "
                                 "NULL AND from_name<>'' THEN from_name||' <'||from_addr||'>' "
                                 "ELSE from_addr END AS addr FROM messages WHERE from_addr IS NOT "
                                 "NULL AND from_addr<>'' UNION SELECT to_addrs AS addr FROM "
                                 "messages WHERE to_addrs IS NOT NULL AND to_addrs<>'' ) ORDER BY "
                                 "addr"));
  ContactTexts out;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    // The pointer belongs to the statement and is good only until the next step, so the text is
    // copied out at once. The byte count is asked for after the text, so that it measures the
    // UTF-8 form.
    const auto* p = sqlite3_column_text(st.raw(), 0);
    out.emplace_back(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), 0)));
  }
  return out;
}

struct ContactsCache : MessagesDerived<ContactTexts> {
  using MessagesDerived::MessagesDerived;
};

}  // namespace

Result<std::vector<std::string>> contacts(sql::Connection& c,
                                          const std::optional<std::string>& query,
                                          std::optional<std::int64_t> limit) {
  std::string pattern = "%";
  // A query of "50%" becomes "%50%"; a missing or empty one becomes "%%", which matches every
  // text.
  for (char ch : query.value_or("")) {
    if (ch != '%') pattern += ch;
  }
  pattern += "%";
  // The store checks the pattern as the statement did (its length limit, its error).
  QD_TRY(c.query_scalar<std::int64_t>("SELECT '' LIKE ?1", {pattern}));
  QD_TRY_ASSIGN(auto texts, c.attachment<ContactsCache>().get(c, read_contact_texts));
  // The store's own LIKE, on the texts the statement would have filtered; a negative limit
  // means none, as the store reads it.
  const std::int64_t cap = limit.value_or(kDefaultContactsLimit);
  std::vector<std::string> out;
  for (const auto& t : *texts) {
    // Tested before matching, so a limit of 0 gives an empty list and a full list ends the scan
    // early.
    if (cap >= 0 && static_cast<std::int64_t>(out.size()) >= cap) break;
    if (sqlite3_strlike(pattern.c_str(), t.c_str(), 0) == 0) out.push_back(t);
  }
  return out;
}

Result<std::vector<PersonDto>> people(sql::Connection& c, const std::optional<std::string>& query,
                                      std::optional<std::int64_t> limit) {
  QD_TRY_ASSIGN(auto own, text_set(c, "SELECT LOWER(email) FROM accounts"));
  // The table is made on first use, so the SELECT below works in a store where nobody has been
  // hidden yet.
  QD_TRY(c.execute(kCreateHiddenPeople));
  QD_TRY_ASSIGN(auto hidden, text_set(c, "SELECT LOWER(email) FROM hidden_people"));
  QD_TRY_ASSIGN(auto tallies, c.attachment<PeopleCache>().get(c, read_correspondent_tallies));

  const std::string needle = query ? unicode_lower(*query) : std::string();
  std::vector<PersonDto> out;
  for (const auto& [address, t] : *tallies) {
    if (own.count(address) || hidden.count(address) || is_automated_sender(address)) continue;
    // An entry stays if either its address or its lower-cased name contains the needle; an empty
    // needle keeps them all.
    if (!needle.empty() && address.find(needle) == std::string::npos &&
        unicode_lower(t.name).find(needle) == std::string::npos)
      continue;
    out.push_back({t.name.empty() ? address : t.name, address, t.count, t.last_ts});
  }
  // Stability matters: entries equal in both count and last date stay in first-seen order. With
  // counts of 5 and 5 and dates of 100 and 200, the one dated 200 comes first.
  std::stable_sort(out.begin(), out.end(), [](const PersonDto& a, const PersonDto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.last_ts > b.last_ts;
  });
  const std::int64_t cap = limit.value_or(kDefaultPeopleLimit);
  // Unlike in contacts(), a negative limit gives nothing here. Returning now also keeps it from
  // turning into a huge unsigned number in the comparison below.
  if (cap <= 0) return std::vector<PersonDto>{};
  if (out.size() > static_cast<std::uint64_t>(cap)) out.resize(static_cast<std::size_t>(cap));
  return out;
}

Result<void> hide_person(sql::Connection& c, const std::string& email) {
  QD_TRY(c.execute(kCreateHiddenPeople));
  // Hiding an address twice keeps the first row and its created_at, since the lower-cased email is
  // the key.
  QD_TRY(
      c.execute("INSERT OR IGNORE INTO hidden_people (email, created_at) VALUES (LOWER(?1), "
                "strftime('%s','now'))",
                {email}));
  return {};
}

Result<void> unhide_person(sql::Connection& c, const std::string& email) {
  QD_TRY(c.execute("DELETE FROM hidden_people WHERE email = LOWER(?1)", {email}));
  return {};
}

}  // namespace qd
