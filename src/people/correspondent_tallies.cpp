/*
 * Tallies the people in the mail, inbox senders and sent recipients, by how often, how recently
 * and under which name each address was seen. Every message is broken into sightings, and a tally
 * is folded from the sightings of one address. The kept tables are brought up to date from noted
 * changes and from message rows above a stored mark, or filled again when that is cheaper or asked
 * for. Tables, notes and mark move together inside one savepoint, so they cannot drift apart. If
 * the update fails, a reader is given a fresh count over all messages instead.
 */
#include "people/correspondent_tallies.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "lib/debug_log.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"

namespace qd {

namespace {

// More noted changes than this and the table is filled again from every message, which is
// then cheaper than one change at a time.
constexpr std::int64_t kRefillAbove = 5'000;

// One sighting of an address in one message.
struct Sighting {
  std::string address;
  std::string name;
  // 0 when the message has no date, which then never raises an address's latest time.
  std::int64_t date = 0;
  // Pass 0 for an inbox sender and 1 for a sent recipient, then the message's row, then the place
  // in the recipient list. Two sightings never share all three, so every tie over who came first
  // can be settled.
  SeenAt at;
};

// Each address takes the name it was first seen with; entries come out in first-seen order,
// so the result depends neither on hashing nor on the order the rows were read in.
class PersonTally {
 public:
  // Sightings may come in any order. Say row 9 names the address "Ann B", row 4 gives no name and
  // row 6 says "Ann", all in one pass: the count is 3, the first sighting is row 4, and the name
  // ends as "Ann", the earliest that is not empty.
  void add(const Sighting& s) {
    auto [it, fresh] = index_.try_emplace(s.address, entries_.size());
    if (fresh)
      entries_.push_back(
          {it->first, Tally{.name = {}, .count = 0, .last_ts = 0, .first = s.at, .named = s.at}});
    Tally& t = entries_[it->second].second;
    t.count += 1;
    t.first = std::min(t.first, s.at);
    // `named` is kept apart from `first` because the first sighting may have had no name. While
    // the name is empty, `named` means nothing and any name is taken.
    if (!s.name.empty() && (t.name.empty() || s.at < t.named)) {
      t.name = s.name;
      t.named = s.at;
    }
    t.last_ts = std::max(t.last_ts, s.date);
  }
  // Ends the tally's use: the entries are moved out, and the index is cleared because sorting has
  // made its positions wrong.
  SeenTallies take_in_seen_order() {
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    index_.clear();
    return std::move(entries_);
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  SeenTallies entries_;
};

// Takes off all quotes at either end, paired or not, and leaves those inside the text.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// One piece of a SENT recipient list: `Name <addr>`, `"Name" <addr>` or a bare address.
void add_recipient(std::vector<Sighting>& out, std::string_view raw, std::int64_t date, SeenAt at) {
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
  out.push_back({unicode_lower(address), std::move(name), date, at});
}

void add_recipients(std::vector<Sighting>& out, std::string_view list, std::int64_t id,
                    std::int64_t date) {
  for (std::size_t place = 0;; ++place) {
    const auto comma = list.find(',');
    // Without a comma left, substr takes the whole rest, so the last piece is added before the
    // loop ends.
    add_recipient(out, list.substr(0, comma), date, {1, id, place});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// The sender text as the store lower-cases it (LOWER: ASCII only), so the kept and the counted
// tallies agree on every address.
void add_sender(std::vector<Sighting>& out, std::string address, std::string name, std::int64_t id,
                std::int64_t date) {
  if (address.find('@') == std::string::npos) return;
  out.push_back({std::move(address), std::move(name), date, {0, id, 0}});
}

std::string column_text(sqlite3_stmt* s, int i) {
  // The text is fetched before its length, because the fetch may convert the value and the byte
  // count has to be that of the converted text. NULL comes back as empty text.
  const auto* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// Every sighting in every message, in the order the tally reads them.
Result<std::vector<Sighting>> every_sighting(sql::Connection& c) {
  // Neither query sorts its rows; the position stored in each sighting makes the order they arrive
  // in irrelevant.
  std::vector<Sighting> out;
  {
    QD_TRY_ASSIGN(auto st, c.prepare("SELECT id, LOWER(from_addr), COALESCE(from_name,''), "
                                     "COALESCE(date_ts,0) FROM messages WHERE folder='INBOX' AND "
                                     "from_addr IS NOT NULL AND from_addr<>''"));
    for (;;) {
      QD_TRY_ASSIGN(bool has, st.step());
      if (!has) break;
      sqlite3_stmt* s = st.raw();
      add_sender(out, column_text(s, 1), column_text(s, 2), sqlite3_column_int64(s, 0),
                 sqlite3_column_int64(s, 3));
    }
  }
  {
    QD_TRY_ASSIGN(auto st, c.prepare("SELECT id, to_addrs, COALESCE(date_ts,0) FROM messages "
                                     "WHERE folder='SENT' AND to_addrs IS NOT NULL AND "
                                     "to_addrs<>''"));
    for (;;) {
      QD_TRY_ASSIGN(bool has, st.step());
      if (!has) break;
      sqlite3_stmt* s = st.raw();
      add_recipients(out, column_text(s, 1), sqlite3_column_int64(s, 0),
                     sqlite3_column_int64(s, 2));
    }
  }
  return out;
}

// The sightings of one message as it is stored now (none once it is gone or elsewhere).
Result<std::vector<Sighting>> sightings_of(sql::Connection& c, std::int64_t id) {
  // Must accept the same folders and fields as every_sighting, or a message read again after a
  // change would be tallied differently from one read in a refill.
  std::vector<Sighting> out;
  QD_TRY_ASSIGN(auto st, c.prepare("SELECT folder, LOWER(from_addr), COALESCE(from_name,''), "
                                   "COALESCE(date_ts,0), to_addrs FROM messages WHERE id = ?1"));
  QD_TRY(st.bind({id}));
  QD_TRY_ASSIGN(bool has, st.step());
  // A deleted message gives an empty list, not an error; the caller relies on that to drop its old
  // sightings.
  if (!has) return out;
  sqlite3_stmt* s = st.raw();
  const std::string folder = column_text(s, 0);
  const std::int64_t date = sqlite3_column_int64(s, 3);
  if (folder == "INBOX") {
    std::string from = column_text(s, 1);
    if (!from.empty()) add_sender(out, std::move(from), column_text(s, 2), id, date);
  } else if (folder == "SENT") {
    const std::string list = column_text(s, 4);
    if (!list.empty()) add_recipients(out, list, id, date);
  }
  return out;
}

// OR IGNORE drops a clashing row silently and keeps the old one, so a message's earlier sightings
// have to be deleted before its new ones go in.
Result<void> insert_sighting(sql::Connection& c, const Sighting& s) {
  QD_TRY(c.execute(
      "INSERT OR IGNORE INTO correspondent_sightings (message_id, pass, place, "
      "address, name, date) VALUES (?1,?2,?3,?4,?5,?6)",
      {s.at.id, s.at.pass, static_cast<std::int64_t>(s.at.place), s.address, s.name, s.date}));
  return {};
}

// Replaces the address's whole row. Where the name came from is not stored, so a tally read back
// cannot be added to; retally starts from the sightings instead.
Result<void> write_tally(sql::Connection& c, const std::string& address, const Tally& t) {
  QD_TRY(
      c.execute("INSERT OR REPLACE INTO correspondent_tallies (address, name, count, last_ts, "
                "first_pass, first_id, first_place) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                {address, t.name, t.count, t.last_ts, t.first.pass, t.first.id,
                 static_cast<std::int64_t>(t.first.place)}));
  return {};
}

// Adds the sender and recipient texts of the rows with ids in (low, high]. All of them
// (`low` at its least) are read through the covering index (`+id` keeps the id range off the
// table's rows); a few new ones through the id range.
Result<void> take_in_contact_texts(sql::Connection& c, std::int64_t low, std::int64_t high) {
  // Both statements must pick the same rows and differ only in the "+". The range leaves out `low`
  // and includes `high`, so calls for (0, 100] and then (100, 130] take each row once. A text with
  // 3 uses that occurs twice in the new rows ends with 5. "WHERE true" is there for SQLite's
  // parser, which could otherwise take the ON of ON CONFLICT for a join condition.
  const bool all = low == std::numeric_limits<std::int64_t>::min();
  QD_TRY(c.execute(
      all ? "INSERT INTO contact_texts (text, uses) SELECT text, COUNT(*) FROM (SELECT CASE WHEN "
            "from_name IS NOT NULL AND from_name<>'' THEN from_name||' <'||from_addr||'>' ELSE "
            "from_addr END AS text FROM messages WHERE +id > ?1 AND +id <= ?2 AND from_addr IS "
            "NOT NULL AND from_addr<>'' UNION ALL SELECT to_addrs FROM messages WHERE +id > ?1 "
            "AND +id <= ?2 AND to_addrs IS NOT NULL AND to_addrs<>'') WHERE true GROUP BY text "
            "ON CONFLICT(text) DO UPDATE SET uses = uses + excluded.uses"
          : "INSERT INTO contact_texts (text, uses) SELECT text, COUNT(*) FROM (SELECT CASE WHEN "
            "from_name IS NOT NULL AND from_name<>'' THEN from_name||' <'||from_addr||'>' ELSE "
            "from_addr END AS text FROM messages WHERE id > ?1 AND id <= ?2 AND from_addr IS NOT "
            "NULL AND from_addr<>'' UNION ALL SELECT to_addrs FROM messages WHERE id > ?1 AND id "
            "<= ?2 AND to_addrs IS NOT NULL AND to_addrs<>'') WHERE true GROUP BY text ON "
            "CONFLICT(text) DO UPDATE SET uses = uses + excluded.uses",
      {low, high}));
  return {};
}

// Empties all three tables first, since the contact texts add to the uses they find and would
// count old rows twice.
Result<void> refill(sql::Connection& c, std::int64_t high) {
  QD_TRY(c.execute("DELETE FROM correspondent_sightings"));
  QD_TRY(c.execute("DELETE FROM correspondent_tallies"));
  QD_TRY(c.execute("DELETE FROM contact_texts"));
  QD_TRY(take_in_contact_texts(c, std::numeric_limits<std::int64_t>::min(), high));
  QD_TRY_ASSIGN(auto all, every_sighting(c));
  PersonTally tally;
  for (const auto& s : all) {
    // Rows above `high` stay out because the mark will be set to `high`, and the next update takes
    // in what lies beyond it.
    if (s.at.id > high) continue;
    QD_TRY(insert_sighting(c, s));
    tally.add(s);
  }
  for (const auto& [address, t] : tally.take_in_seen_order()) QD_TRY(write_tally(c, address, t));
  return {};
}

// One address's tally again from its sightings; gone with its last one.
Result<void> retally(sql::Connection& c, const std::string& address) {
  // Counted again in full because a tally cannot be reduced: when the message with the latest date
  // or the first name goes, only the remaining sightings tell what comes next.
  QD_TRY_ASSIGN(auto st, c.prepare("SELECT message_id, pass, place, name, date FROM "
                                   "correspondent_sightings WHERE address = ?1"));
  QD_TRY(st.bind({address}));
  PersonTally tally;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    sqlite3_stmt* s = st.raw();
    tally.add({address, column_text(s, 3), sqlite3_column_int64(s, 4),
               SeenAt{sqlite3_column_int(s, 1), sqlite3_column_int64(s, 0),
                      static_cast<std::size_t>(sqlite3_column_int64(s, 2))}});
  }
  auto one = tally.take_in_seen_order();
  // Only one address was added, so there is either no entry or exactly one.
  if (one.empty()) {
    QD_TRY(c.execute("DELETE FROM correspondent_tallies WHERE address = ?1", {address}));
    return {};
  }
  return write_tally(c, address, one.front().second);
}

// The noted rows and the rows not taken in yet (ids in (low, high]) are read again.
Result<void> apply_changes(sql::Connection& c, std::int64_t upto, std::int64_t low,
                           std::int64_t high) {
  // UNION removes duplicates, so a message noted several times, or both noted and new, is read
  // once.
  QD_TRY_ASSIGN(auto ids, c.query_column<std::int64_t>(
                              "SELECT message_id FROM correspondent_changes WHERE seq <= ?1 AND "
                              "message_id IS NOT NULL UNION SELECT id FROM messages WHERE id > ?2 "
                              "AND id <= ?3",
                              {upto, low, high}));
  // Collects the addresses from before and after each change. If a message's sender goes from one
  // address to another, the first must lose the sighting and the second gain it. As a set, it has
  // each address tallied once, however many messages touched it.
  std::set<std::string> touched;
  for (const std::int64_t id : ids) {
    QD_TRY_ASSIGN(auto before,
                  c.query_column<std::string>(
                      "SELECT address FROM correspondent_sightings WHERE message_id = ?1", {id}));
    touched.insert(before.begin(), before.end());
    QD_TRY(c.execute("DELETE FROM correspondent_sightings WHERE message_id = ?1", {id}));
    if (id > high) continue;  // came after this read began: taken in next time
    QD_TRY_ASSIGN(auto now, sightings_of(c, id));
    for (const auto& s : now) {
      QD_TRY(insert_sighting(c, s));
      touched.insert(s.address);
    }
  }
  // Runs after the loop, when the sightings of all changed messages are in place.
  for (const auto& address : touched) QD_TRY(retally(c, address));
  return take_in_contact_texts(c, low, high);
}

Result<void> bring_up_to_date(sql::Connection& c) {
  QD_TRY_ASSIGN(auto low, c.query_scalar<std::int64_t>("SELECT high FROM correspondent_mark"));
  QD_TRY_ASSIGN(auto noted,
                c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM correspondent_changes"));
  // In a savepoint of its own: a failure leaves the tables as they were, with their notes.
  QD_TRY(c.execute_batch("SAVEPOINT correspondent_tallies"));
  // A lambda, so that the early returns of the QD_TRY macros end up in `done` and the savepoint is
  // still closed below.
  auto done = [&]() -> Result<void> {
    QD_TRY_ASSIGN(auto high,
                  c.query_scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM messages"));
    // `high` can lie below `low` once the newest messages are deleted; the range of new rows is
    // then empty.
    if (noted == 0 && high <= low) return {};
    // Fixes which notes this run covers; only those are deleted at the end.
    QD_TRY_ASSIGN(auto upto, c.query_scalar<std::int64_t>(
                                 "SELECT COALESCE(MAX(seq), 0) FROM correspondent_changes"));
    // A note without a message id stands for no single row and calls for a full refill.
    QD_TRY_ASSIGN(auto unfilled,
                  c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM correspondent_changes WHERE "
                                               "message_id IS NULL"));
    QD_TRY_ASSIGN(auto fresh, c.query_scalar<std::int64_t>(
                                  "SELECT COUNT(*) FROM messages WHERE id > ?1", {low}));
    // Notes are counted, not distinct messages: 4,990 notes and 20 new rows make 5,010 and cause a
    // refill, while exactly 5,000 are still applied one by one.
    if (unfilled > 0 || noted + fresh > kRefillAbove) {
      QD_TRY(refill(c, high));
    } else {
      QD_TRY(apply_changes(c, upto, low, high));
    }
    // Notes and mark change in the same savepoint as the tables, so a failure keeps the notes and
    // the next call tries them again.
    QD_TRY(c.execute("DELETE FROM correspondent_changes WHERE seq <= ?1", {upto}));
    QD_TRY(c.execute("UPDATE correspondent_mark SET high = ?1", {high}));
    return {};
  }();
  // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE after it. The
  // caller gets the error that caused the rollback.
  if (!done) {
    (void)c.execute_batch("ROLLBACK TO correspondent_tallies; RELEASE correspondent_tallies");
    return done;
  }
  QD_TRY(c.execute_batch("RELEASE correspondent_tallies"));
  return {};
}

Result<SeenTallies> read_table(sql::Connection& c) {
  QD_TRY_ASSIGN(auto st, c.prepare("SELECT address, name, count, last_ts, first_pass, first_id, "
                                   "first_place FROM correspondent_tallies ORDER BY first_pass, "
                                   "first_id, first_place"));
  SeenTallies out;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    sqlite3_stmt* s = st.raw();
    // Stands in for `named` as well, which the table does not hold.
    const SeenAt first{sqlite3_column_int(s, 4), sqlite3_column_int64(s, 5),
                       static_cast<std::size_t>(sqlite3_column_int64(s, 6))};
    out.emplace_back(column_text(s, 0), Tally{.name = column_text(s, 1),
                                              .count = sqlite3_column_int64(s, 2),
                                              .last_ts = sqlite3_column_int64(s, 3),
                                              .first = first,
                                              .named = first});
  }
  return out;
}

}  // namespace

// Reads the messages alone and leaves the kept tables untouched, so it still works when those
// cannot be updated.
Result<SeenTallies> count_correspondents(sql::Connection& c) {
  QD_TRY_ASSIGN(auto all, every_sighting(c));
  PersonTally tally;
  for (const auto& s : all) tally.add(s);
  return tally.take_in_seen_order();
}

// Only does the update and hands its error to the caller, where read_correspondent_tallies would
// count afresh.
Result<void> update_kept_correspondents(sql::Connection& c) {
  return bring_up_to_date(c);
}

Result<SeenTallies> read_correspondent_tallies(sql::Connection& c) {
  // Only a failed update leads to the fresh count; an error while reading the table afterwards is
  // returned.
  if (auto kept = bring_up_to_date(c); !kept) {
    debug_log("people: kept tallies not updated, counted afresh: " + kept.error().text);
    return count_correspondents(c);
  }
  return read_table(c);
}

}  // namespace qd
