#include "mail/sync/envelope_record.hpp"

#include <gmime/gmime.h>

#include "mail/imap/imap_fetch.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/gmime_handle.hpp"

namespace qd {

std::optional<std::int64_t> parse_mail_date(const std::string& text) {
  std::string s = text;
  // INTERNALDATE writes "dd-Mon-yyyy" (the day may be " 7"); the header parser wants blanks.
  if (s.size() > 11 && s[2] == '-' && s[6] == '-') {
    s[2] = ' ';
    s[6] = ' ';
  }
  if (s.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  ensure_gmime();
  GDateTime* dt = g_mime_utils_header_decode_date(s.c_str());
  if (!dt) return std::nullopt;
  const std::int64_t ts = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return ts;
}

namespace {

bool id_char(char c) {
  return static_cast<unsigned char>(c) > ' ' && c != '<' && c != '>' && c != 0x7F;
}

// The first bracketed id of a text; empty when it holds none.
std::string_view first_id(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && id_char(text[end])) ++end;
    if (end > at + 1 && end < text.size() && text[end] == '>') return text.substr(at, end - at + 1);
  }
  return {};
}

}  // namespace

std::string thread_root_id(std::string_view in_reply_to, std::string_view references) {
  // The section starts with the field's name; ids lie only in its value.
  std::string_view root = first_id(references);
  if (root.empty()) root = first_id(in_reply_to);
  return std::string(root);
}

HeaderRecord header_record(imap::ListedHeader&& h) {
  HeaderRecord r;
  r.uid = h.uid;
  r.seen = h.seen;
  r.flagged = h.flagged;
  r.answered = h.answered;
  // Parts the server could not describe to us may hold files: show the mark, so the
  // message is opened to see.
  r.has_attach = h.has_attach || h.parts_unknown;
  r.delivery_report = h.delivery_report;
  r.message_id = std::move(h.message_id);
  r.thread_root = thread_root_id(h.in_reply_to, h.references);
  r.subject = decode_header_text(h.subject);
  if (!h.from_addr.empty()) {
    r.from_addr = std::move(h.from_addr);
    std::string name = decode_header_text(h.from_name);
    if (!name.empty()) r.from_name = std::move(name);
  }
  r.to_addrs = std::move(h.to_addr);
  // A missing or unreadable Date falls back to when the server received the message.
  std::optional<std::int64_t> date = parse_mail_date(h.date);
  if (!date) date = parse_mail_date(h.internal_date);
  r.date_ts = date.value_or(0);
  return r;
}

HeaderRecord envelope_to_record(const imap::FetchedMessage& m) {
  return header_record(imap::listed_header(m));
}

namespace {

// The row's texts are bound where they lie (they outlive the step), not copied into
// parameter values: this runs once per header of every page.
int bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  return sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace

Result<void> upsert_header(sql::Connection& c, std::int64_t account_id, const std::string& folder,
                           const HeaderRecord& r, FlagRefresh refresh) {
  static constexpr std::string_view kAll =
      "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, from_addr, "
      "to_addrs, date_ts, snippet, seen, flagged, answered, has_attach, delivery_report, "
      "thread_root) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?5,?10,?11,?12,?13,?14,?15) ON "
      "CONFLICT(account_id, folder, uid) DO UPDATE SET seen=excluded.seen, "
      "flagged=excluded.flagged, answered=excluded.answered, delivery_report=max(delivery_report, "
      "excluded.delivery_report), thread_root=COALESCE(excluded.thread_root, thread_root)";
  static constexpr std::string_view kSeen =
      "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, from_addr, "
      "to_addrs, date_ts, snippet, seen, flagged, answered, has_attach, delivery_report, "
      "thread_root) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?5,?10,?11,?12,?13,?14,?15) ON "
      "CONFLICT(account_id, folder, uid) DO UPDATE SET seen=excluded.seen, "
      "delivery_report=max(delivery_report, excluded.delivery_report), "
      "thread_root=COALESCE(excluded.thread_root, thread_root)";
  auto st = c.prepare(refresh == FlagRefresh::AllThree ? kAll : kSeen);
  if (!st) return std::move(st).error();
  sqlite3_stmt* s = st->raw();
  const int rc[] = {
      sqlite3_bind_int64(s, 1, account_id),
      bind_text(s, 2, folder),
      sqlite3_bind_int64(s, 3, r.uid),
      bind_text(s, 4, r.message_id),
      bind_text(s, 5, r.subject),
      r.from_name ? bind_text(s, 6, *r.from_name) : sqlite3_bind_null(s, 6),
      bind_text(s, 7, r.from_addr),
      bind_text(s, 8, r.to_addrs),
      sqlite3_bind_int64(s, 9, r.date_ts),
      sqlite3_bind_int(s, 10, r.seen),
      sqlite3_bind_int(s, 11, r.flagged),
      sqlite3_bind_int(s, 12, r.answered),
      sqlite3_bind_int(s, 13, r.has_attach),
      sqlite3_bind_int(s, 14, r.delivery_report),
      // A read without the section (a message read again without its structure) keeps what
      // an earlier read stored.
      r.thread_root.empty() ? sqlite3_bind_null(s, 15) : bind_text(s, 15, r.thread_root),
  };
  for (const int one : rc) {
    if (one != SQLITE_OK) return AppError::db(sqlite3_errstr(one));
  }
  auto done = st->step();
  if (!done) return std::move(done).error();
  if (folder == "SENT" && r.uid > 0 && !r.message_id.empty()) {
    // The server's copy of a sent message takes the place of the stand-in that showed it
    // while the copy waited to be filed. Here, and not in a trigger on messages: any trigger
    // makes every insert of every folder keep a statement journal.
    QD_TRY(c.execute(
        "DELETE FROM messages WHERE account_id=?1 AND folder='SENT' AND uid<0 AND message_id=?2",
        {account_id, r.message_id}));
  }
  return ok_void();
}

}  // namespace qd
