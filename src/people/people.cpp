#include "people/people.hpp"

#include <algorithm>
#include <compare>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "people/sender_kind.hpp"
#include "store/messages_stamp.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr const char* kCreateHiddenPeople =
    "CREATE TABLE IF NOT EXISTS hidden_people (email TEXT PRIMARY KEY, created_at INTEGER)";

// An inbox message's sender, lower-cased.
struct InboxSender {
  std::int64_t id = 0;
  std::string address;
  std::string name;
  std::int64_t date = 0;
};

// A sent message's recipient list as stored.
struct SentRecipients {
  std::int64_t id = 0;
  std::string list;
  std::int64_t date = 0;
};

// Where an address was seen: inbox senders before sent recipients, then by message id, then by
// place in the recipient list. The scans read an index in its own order, so the tally orders
// by this rather than by arrival.
struct SeenAt {
  int pass = 0;
  std::int64_t id = 0;
  std::size_t place = 0;
  auto operator<=>(const SeenAt&) const = default;
};

struct Tally {
  std::string name;
  std::int64_t count = 0;
  std::int64_t last_ts = 0;
  SeenAt first;
  SeenAt named;  // where `name` was seen
};

// Each address takes the name it was first seen with; entries come out in first-seen order,
// so the result depends neither on hashing nor on the order the rows were read in.
class PersonTally {
 public:
  void add(std::string address, std::string_view name, std::int64_t date, SeenAt at) {
    auto [it, fresh] = index_.try_emplace(std::move(address), entries_.size());
    if (fresh)
      entries_.push_back(
          {it->first, Tally{.name = {}, .count = 0, .last_ts = 0, .first = at, .named = at}});
    Tally& t = entries_[it->second].second;
    t.count += 1;
    t.first = std::min(t.first, at);
    if (!name.empty() && (t.name.empty() || at < t.named)) {
      t.name = std::string(name);
      t.named = at;
    }
    t.last_ts = std::max(t.last_ts, date);
  }
  std::vector<std::pair<std::string, Tally>> take_in_seen_order() {
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    index_.clear();
    return std::move(entries_);
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, Tally>> entries_;
};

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

}  // namespace
}  // namespace qd

QD_RECORD(qd::InboxSender, "InboxSender",
          {field("id", &InboxSender::id), field("address", &InboxSender::address),
           field("name", &InboxSender::name), field("date", &InboxSender::date)})
QD_RECORD(qd::SentRecipients, "SentRecipients",
          {field("id", &SentRecipients::id), field("list", &SentRecipients::list),
           field("date", &SentRecipients::date)})

namespace qd {
namespace {

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// One piece of a SENT recipient list: `Name <addr>`, `"Name" <addr>` or a bare address.
void tally_recipient(PersonTally& tally, std::string_view raw, std::int64_t date, SeenAt at) {
  const std::string piece = trim_unicode_white_space(raw);
  if (piece.empty()) return;
  std::string name;
  std::string address;
  const auto lt = piece.find('<');
  if (lt == std::string::npos) {
    address = piece;
  } else {
    name =
        std::string(strip_quotes(trim_unicode_white_space(std::string_view(piece).substr(0, lt))));
    std::string_view rest = std::string_view(piece).substr(lt + 1);
    while (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
    address = trim_unicode_white_space(rest);
  }
  if (address.find('@') == std::string::npos) return;
  tally.add(unicode_lower(address), name, date, at);
}

// Every correspondent's tally in first-seen order, before the own, hidden and automated
// addresses are left out (those are read afresh on every call).
using SeenTallies = std::vector<std::pair<std::string, Tally>>;

Result<SeenTallies> tally_correspondents(sql::Connection& c) {
  PersonTally tally;
  {
    QD_TRY_ASSIGN(auto st, c.prepare("SELECT id, LOWER(from_addr) AS address, COALESCE(from_name,"
                                     "'') AS name, COALESCE(date_ts,0) AS date FROM messages "
                                     "WHERE folder='INBOX' AND from_addr IS NOT NULL AND "
                                     "from_addr<>''"));
    auto read = sql::record_reader<InboxSender>();
    for (;;) {
      QD_TRY_ASSIGN(bool has, st.step());
      if (!has) break;
      QD_TRY_ASSIGN(auto row, read(st.row()));
      if (row.address.find('@') == std::string::npos) continue;
      tally.add(std::move(row.address), row.name, row.date, {0, row.id, 0});
    }
  }
  {
    QD_TRY_ASSIGN(auto st, c.prepare("SELECT id, to_addrs AS list, COALESCE(date_ts,0) AS date "
                                     "FROM messages WHERE folder='SENT' AND to_addrs IS NOT NULL "
                                     "AND to_addrs<>''"));
    auto read = sql::record_reader<SentRecipients>();
    for (;;) {
      QD_TRY_ASSIGN(bool has, st.step());
      if (!has) break;
      QD_TRY_ASSIGN(auto row, read(st.row()));
      std::string_view rest = row.list;
      for (std::size_t place = 0;; ++place) {
        const auto comma = rest.find(',');
        tally_recipient(tally, rest.substr(0, comma), row.date, {1, row.id, place});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return tally.take_in_seen_order();
}

struct PeopleCache : MessagesDerived<SeenTallies> {
  using MessagesDerived::MessagesDerived;
};

// Every sender and recipient text, distinct, in byte order.
using ContactTexts = std::vector<std::string>;

Result<ContactTexts> read_contact_texts(sql::Connection& c) {
  QD_TRY_ASSIGN(auto st,
                c.prepare("SELECT DISTINCT addr FROM ( SELECT CASE WHEN from_name IS NOT NULL AND "
                          "from_name<>'' THEN from_name||' <'||from_addr||'>' ELSE from_addr END "
                          "AS addr FROM messages WHERE from_addr IS NOT NULL AND from_addr<>'' "
                          "UNION SELECT to_addrs AS addr FROM messages WHERE to_addrs IS NOT NULL "
                          "AND to_addrs<>'' ) ORDER BY addr"));
  ContactTexts out;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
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
    if (cap >= 0 && static_cast<std::int64_t>(out.size()) >= cap) break;
    if (sqlite3_strlike(pattern.c_str(), t.c_str(), 0) == 0) out.push_back(t);
  }
  return out;
}

Result<std::vector<PersonDto>> people(sql::Connection& c, const std::optional<std::string>& query,
                                      std::optional<std::int64_t> limit) {
  QD_TRY_ASSIGN(auto own, text_set(c, "SELECT LOWER(email) FROM accounts"));
  QD_TRY(c.execute(kCreateHiddenPeople));
  QD_TRY_ASSIGN(auto hidden, text_set(c, "SELECT LOWER(email) FROM hidden_people"));
  QD_TRY_ASSIGN(auto tallies, c.attachment<PeopleCache>().get(c, tally_correspondents));

  const std::string needle = query ? unicode_lower(*query) : std::string();
  std::vector<PersonDto> out;
  for (const auto& [address, t] : *tallies) {
    if (own.count(address) || hidden.count(address) || is_automated_sender(address)) continue;
    if (!needle.empty() && address.find(needle) == std::string::npos &&
        unicode_lower(t.name).find(needle) == std::string::npos)
      continue;
    out.push_back({t.name.empty() ? address : t.name, address, t.count, t.last_ts});
  }
  std::stable_sort(out.begin(), out.end(), [](const PersonDto& a, const PersonDto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.last_ts > b.last_ts;
  });
  const std::int64_t cap = limit.value_or(kDefaultPeopleLimit);
  if (cap <= 0) return std::vector<PersonDto>{};
  if (out.size() > static_cast<std::uint64_t>(cap)) out.resize(static_cast<std::size_t>(cap));
  return out;
}

Result<void> hide_person(sql::Connection& c, const std::string& email) {
  QD_TRY(c.execute(kCreateHiddenPeople));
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

OJson people_json(const std::vector<PersonDto>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
