/*
 * Reads received mail, sent mail and delivery reports from the store into look-up lists by address
 * and domain, and keeps the result with the connection. A request goes through current, which
 * hands out the kept lists, repairs them for the rows noted as changed, or reads every row again.
 * Reports are read before the inbox, so that they can be left out of it as answers. Lists that
 * were handed out and are still held are copied before a repair, so their holder sees no change.
 */
#include "outreach/reply_mail.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "lib/unicode_case.hpp"
#include "mail/sync/delivery_report.hpp"
#include "outreach/personal_domains.hpp"
#include "outreach/reply_detection.hpp"
#include "store/messages_stamp.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

struct InboxRow {
  std::int64_t id = 0;
  std::string sender;  // lower-cased
  std::string subject;
  std::int64_t date = 0;
};

struct SentRow {
  std::int64_t id = 0;
  std::string to_addrs;
  std::int64_t date = 0;
};

struct BounceRow {
  std::int64_t id = 0;
  std::int64_t date = 0;
  std::string text;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::InboxRow, "InboxRow",
          {field("id", &InboxRow::id), field("sender", &InboxRow::sender),
           field("subject", &InboxRow::subject), field("date", &InboxRow::date)})
QD_RECORD(qd::SentRow, "SentRow",
          {field("id", &SentRow::id), field("to_addrs", &SentRow::to_addrs),
           field("date", &SentRow::date)})
QD_RECORD(qd::BounceRow, "BounceRow",
          {field("id", &BounceRow::id), field("date", &BounceRow::date),
           field("text", &BounceRow::text)})

namespace qd {

namespace {

// Each statement reads every row; with kOneRow appended, the row of one id.
constexpr std::string_view kInboxRows =
    "SELECT id, lower(COALESCE(from_addr,'')) AS sender, COALESCE(subject,'') AS subject, "
    "COALESCE(date_ts,0) AS date FROM messages WHERE folder='INBOX'";
constexpr std::string_view kSentRows =
    "SELECT id, COALESCE(to_addrs,'') AS to_addrs, COALESCE(date_ts,0) AS date FROM messages "
    "WHERE folder='SENT'";
// The reports are found in an index of the senders and in that of the standard form, then
// read one by one.
constexpr std::string_view kBounceIds =
    "SELECT id FROM messages WHERE folder='INBOX' AND " QD_DELIVERY_REPORT_SENDER_SQL
    " UNION SELECT id FROM messages WHERE folder='INBOX' AND delivery_report = 1";
// Applies the full report condition to one id. The ids from kBounceIds are only candidates, and
// read_again passes ids of rows of any kind.
constexpr std::string_view kBounceRow =
    "SELECT id, COALESCE(date_ts,0) AS date, COALESCE(subject,'') || ' ' || "
    "COALESCE(snippet,'') || ' ' || COALESCE(body_text,'') AS text FROM messages WHERE id = ?1 "
    "AND folder='INBOX' AND " QD_DELIVERY_REPORT_SQL;
// Begins with AND, so it fits only statements that end in their WHERE clause.
constexpr std::string_view kOneRow = " AND id = ?1";

// More changed rows than this and every row is read again, which is then about as cheap.
constexpr std::size_t kRereadAtMost = 5'000;

// Calls fn with each row read into T, skipping rows that don't read; false when the
// statement fails.
template <class T, class F>
bool each_row(sql::Connection& c, std::string_view sql, const sql::Params& params, F&& fn) {
  auto st = c.prepare(sql);
  if (!st || !st->bind(params)) return false;
  auto read = sql::record_reader<T>();
  for (;;) {
    auto has = st->step();
    // fn has already seen the rows before the failure, so on false the caller holds a partial
    // result.
    if (!has) return false;
    if (!*has) return true;
    if (auto row = read(st->row())) fn(std::move(*row));
  }
}

bool by_id(const DatedSubject& a, const DatedSubject& b) {
  return a.id < b.id;
}

bool newest_first(const BounceRow& a, const BounceRow& b) {
  // Equal dates fall back to the id, so a row inserted by read_again lands where a full sort would
  // put it.
  return a.date != b.date ? a.date > b.date : a.id < b.id;
}

// Appended while every row is read (and sorted after); placed in order when one is read
// again.
template <class V, class E, class Less>
void put(V& list, E&& entry, bool in_place, Less less) {
  // The list must already be sorted by `less`, or upper_bound gives a wrong place.
  if (in_place)
    list.insert(std::upper_bound(list.begin(), list.end(), entry, less), std::forward<E>(entry));
  else
    list.push_back(std::forward<E>(entry));
}

void add_received(MailCorrespondence& m, std::string&& sender, std::string&& subject,
                  std::int64_t date, std::int64_t id, std::string&& thread_root, bool in_place) {
  if (sender.empty() || is_auto_reply_subject(unicode_lower(subject))) return;
  DatedSubject entry{std::move(subject), date, id};
  // The domain is taken and the entry copied first, because the last line moves both sender and
  // entry away.
  const std::string domain = email_domain(sender);
  if (!domain.empty() && !is_personal_mail_domain(domain)) {
    put(m.inbox_by_domain[domain], DatedSubject(entry), in_place, by_id);
    if (!thread_root.empty()) m.thread_roots[id] = std::move(thread_root);
  }
  put(m.inbox_by_address[std::move(sender)], std::move(entry), in_place, by_id);
}

void add_inbox(MailCorrespondence& m, InboxRow&& r, bool in_place) {
  // No thread root is passed: threads of store rows are found by find_threaded_rows in
  // reply_detection.cpp.
  add_received(m, std::move(r.sender), std::move(r.subject), r.date, r.id, {}, in_place);
}

void add_sent(MailCorrespondence& m, const SentRow& r, bool in_place) {
  if (r.to_addrs.empty()) return;
  const std::string lowered = unicode_lower(r.to_addrs);
  for (auto at = lowered.find('@'); at != std::string::npos; at = lowered.find('@', at + 1)) {
    std::size_t end = at + 1;
    while (end < lowered.size()) {
      const char ch = lowered[end];
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.')) break;
      ++end;
    }
    std::string_view domain(lowered.data() + at + 1, end - at - 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    // A name without a dot, as in "ann@localhost", is left out.
    if (domain.find('.') != std::string_view::npos)
      put(m.sent_by_domain[std::string(domain)], SentDate{r.date, r.id}, in_place,
          std::less<SentDate>());
  }
}

template <class Map, class Less>
void sort_lists(Map& map, Less less) {
  for (auto& [key, list] : map)
    if (!std::is_sorted(list.begin(), list.end(), less))
      std::stable_sort(list.begin(), list.end(), less);
}

// Takes out the entries of the rows in `ids` (ascending), and lists left empty. Inbox lists
// are in row order: only the part between the least and the greatest id is looked at.
template <class Map>
void drop_rows(Map& map, const std::vector<std::int64_t>& ids) {
  // `ids` must not be empty, or front and back are undefined; current returns before that.
  const std::int64_t low = ids.front();
  const std::int64_t high = ids.back();
  for (auto it = map.begin(); it != map.end();) {
    auto& list = it->second;
    auto first = list.begin();
    auto last = list.end();
    // Sent lists are searched by date, not by id, so ids can't bound them and the whole list is
    // looked through.
    if constexpr (std::is_same_v<typename Map::mapped_type::value_type, DatedSubject>) {
      first = std::lower_bound(first, last, low,
                               [](const DatedSubject& e, std::int64_t id) { return e.id < id; });
      last = std::upper_bound(first, last, high,
                              [](std::int64_t id, const DatedSubject& e) { return id < e.id; });
    }
    // With ids {5, 9} and rows 2, 5, 7, 9, 12, the range is 5 to 9; 5 and 9 go, 7 and 12 stay.
    list.erase(std::remove_if(first, last,
                              [&](const auto& e) {
                                return e.id >= low && e.id <= high &&
                                       std::binary_search(ids.begin(), ids.end(), e.id);
                              }),
               last);
    it = list.empty() ? map.erase(it) : std::next(it);
  }
}

struct ReplyMail {
  std::shared_ptr<MailCorrespondence> mail;  // null: not read yet
  std::shared_ptr<std::vector<BounceRow>> bounces;
};

// Every row read; `complete` is false when a statement failed part way.
struct EveryRow {
  ReplyMail read;
  bool complete = true;
};

EveryRow read_every_row(sql::Connection& c) {
  EveryRow out{
      {std::make_shared<MailCorrespondence>(), std::make_shared<std::vector<BounceRow>>()}};
  MailCorrespondence& m = *out.read.mail;
  // Reports come first, since the inbox pass needs their ids. UNION gives an id found both ways
  // once, so no report is listed twice.
  auto ids = c.query_column<std::int64_t>(kBounceIds);
  // &= still evaluates its right side after a failure, so the later statements run and the caller
  // gets what can be read.
  out.complete &= ids.ok();
  std::unordered_set<std::int64_t> reports;
  if (ids)
    for (const std::int64_t id : *ids)
      out.complete &= each_row<BounceRow>(c, kBounceRow, {id}, [&](BounceRow&& r) {
        reports.insert(r.id);
        out.read.bounces->push_back(std::move(r));
      });
  // A delivery report is no answer, even when the lead's company's server sends it under the
  // subject of our mail ("Unzustellbar: …").
  out.complete &= each_row<InboxRow>(c, kInboxRows, {}, [&](InboxRow&& r) {
    if (!reports.contains(r.id)) add_inbox(m, std::move(r), false);
  });
  out.complete &= each_row<SentRow>(c, kSentRows, {}, [&](SentRow&& r) { add_sent(m, r, false); });
  sort_lists(m.inbox_by_address, by_id);
  sort_lists(m.inbox_by_domain, by_id);
  sort_lists(m.sent_by_domain, std::less<SentDate>());
  std::stable_sort(out.read.bounces->begin(), out.read.bounces->end(), newest_first);
  return out;
}

// Reads the rows in `ids` (ascending) again in place of what they gave before; false when a
// statement failed.
bool read_again(sql::Connection& c, const std::vector<std::int64_t>& ids, ReplyMail& kept) {
  MailCorrespondence& m = *kept.mail;
  std::vector<BounceRow>& bounces = *kept.bounces;
  // Old entries go first, whatever kind the row was. A row deleted since then simply gives nothing
  // below. thread_roots needs no clearing, as add_inbox passes no root.
  drop_rows(m.inbox_by_address, ids);
  drop_rows(m.inbox_by_domain, ids);
  drop_rows(m.sent_by_domain, ids);
  std::erase_if(bounces, [&](const BounceRow& b) {
    return std::binary_search(ids.begin(), ids.end(), b.id);
  });
  const std::string inbox = std::string(kInboxRows) + std::string(kOneRow);
  const std::string sent = std::string(kSentRows) + std::string(kOneRow);
  for (const std::int64_t id : ids) {
    bool report = false;
    // The order of the chain matters: the first statement sets `report`, which keeps a delivery
    // report out of the inbox lists.
    const bool ok =
        each_row<BounceRow>(c, kBounceRow, {id},
                            [&](BounceRow&& r) {
                              report = true;
                              bounces.insert(
                                  std::upper_bound(bounces.begin(), bounces.end(), r, newest_first),
                                  std::move(r));
                            }) &&
        (report || each_row<InboxRow>(c, inbox, {id},
                                      [&](InboxRow&& r) { add_inbox(m, std::move(r), true); })) &&
        each_row<SentRow>(c, sent, {id}, [&](SentRow&& r) { add_sent(m, r, true); });
    // `kept` is then partly changed, and current must replace it after a full read.
    if (!ok) return false;
  }
  return true;
}

struct KeptReplyMail {
  explicit KeptReplyMail(sql::Connection& c) : notes(c, kRereadAtMost) {}
  MessageChangeNotes notes;
  ReplyMail kept;
};

// A value still handed out is copied before it changes.
void own(ReplyMail& r) {
  // CorrespondenceMaps may hold the same pointer across calls, so a change in place would alter
  // the lists under its holder.
  if (r.mail.use_count() > 1) r.mail = std::make_shared<MailCorrespondence>(*r.mail);
  if (r.bounces.use_count() > 1) r.bounces = std::make_shared<std::vector<BounceRow>>(*r.bounces);
}

ReplyMail current(sql::Connection& c) {
  auto& k = c.attachment<KeptReplyMail>();
  // Inside a transaction the kept lists are used only if nothing has changed, and a full read
  // isn't kept, because its rows may still be rolled back.
  if (c.in_transaction()) {
    if (k.kept.mail && k.notes.unchanged(c)) return k.kept;
    return read_every_row(c).read;
  }
  auto changes = k.notes.take(c);
  if (changes && !changes->everything && k.kept.mail) {
    if (changes->ids.empty()) return k.kept;
    own(k.kept);
    if (read_again(c, changes->ids, k.kept)) return k.kept;
  }
  EveryRow all = read_every_row(c);
  // Kept only after a complete read with known changes. Otherwise the kept value is emptied, which
  // makes the next call read every row again, while this caller still gets what was read.
  k.kept = changes && all.complete ? all.read : ReplyMail{};
  return all.read;
}

std::vector<BounceReport> reports_of(const std::vector<BounceRow>& rows) {
  std::vector<BounceReport> out;
  out.reserve(rows.size());
  // Keeps the newest-first order that bounce_report_in relies on to stop early.
  for (const auto& r : rows) out.push_back({r.date, r.text, r.id, false});
  return out;
}

}  // namespace

void add_received_mail(MailCorrespondence& m, std::string sender, std::string subject,
                       std::int64_t date, std::int64_t id, std::string thread_root) {
  // Inserts in place, so mail may be added in any order. The sender must come lower-cased, since
  // lead_reply_in looks up a lower-cased address.
  add_received(m, std::move(sender), std::move(subject), date, id, std::move(thread_root), true);
}

std::shared_ptr<const MailCorrespondence> mail_correspondence(sql::Connection& c) {
  return current(c).mail;
}

std::vector<BounceReport> bounce_reports(sql::Connection& c) {
  return reports_of(*current(c).bounces);
}

}  // namespace qd
