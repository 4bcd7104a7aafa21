#include "mail/sync/envelope_record.hpp"

#include <gmime/gmime.h>

#include "mail/mime/encoded_words.hpp"
#include "mail/mime/gmime_handle.hpp"

namespace qd {

namespace {

std::string address_of(const imap::Address& a) {
  if (a.mailbox.empty()) return {};
  return a.host.empty() ? a.mailbox : a.mailbox + "@" + a.host;
}

// The first real address of a list (group markers carry no mailbox).
const imap::Address* first_address(const std::vector<imap::Address>& list) {
  for (const auto& a : list) {
    if (!a.mailbox.empty()) return &a;
  }
  return nullptr;
}

bool param_named(const std::vector<std::pair<std::string, std::string>>& params,
                 std::string_view name) {
  for (const auto& [k, v] : params) {
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0 && !v.empty()) return true;
  }
  return false;
}

}  // namespace

bool has_attachment(const imap::BodyPart& part) {
  if (part.disposition == "attachment") return true;
  if (part.type != "multipart" && part.disposition != "inline" &&
      (param_named(part.disposition_params, "filename") || param_named(part.params, "name"))) {
    return true;
  }
  for (const auto& child : part.parts) {
    if (has_attachment(child)) return true;
  }
  return false;
}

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

HeaderRecord envelope_to_record(const imap::FetchedMessage& m) {
  HeaderRecord r;
  r.uid = m.uid;
  r.seen = m.has_flag("\\Seen");
  r.flagged = m.has_flag("\\Flagged");
  r.answered = m.has_flag("\\Answered");
  if (m.body_structure) r.has_attach = has_attachment(*m.body_structure);
  // Parts the server could not describe to us may hold files: show the mark, so the
  // message is opened to see.
  if (m.parts_unknown) r.has_attach = true;
  std::optional<std::int64_t> date;
  if (m.envelope) {
    const auto& e = *m.envelope;
    r.message_id = e.message_id;
    r.subject = decode_header_text(e.subject);
    if (const auto* from = first_address(e.from)) {
      r.from_addr = address_of(*from);
      std::string name = decode_header_text(from->name);
      if (!name.empty()) r.from_name = std::move(name);
    }
    if (const auto* to = first_address(e.to)) r.to_addrs = address_of(*to);
    date = parse_mail_date(e.date);
  }
  // A missing or unreadable Date falls back to when the server received the message.
  if (!date) date = parse_mail_date(m.internal_date);
  r.date_ts = date.value_or(0);
  return r;
}

Result<void> upsert_header(sql::Connection& c, std::int64_t account_id, const std::string& folder,
                           const HeaderRecord& r, FlagRefresh refresh) {
  static constexpr std::string_view kAll =
      "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, from_addr, "
      "to_addrs, date_ts, snippet, seen, flagged, answered, has_attach) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) ON CONFLICT(account_id, folder, uid) DO "
      "UPDATE SET seen=excluded.seen, flagged=excluded.flagged, answered=excluded.answered";
  static constexpr std::string_view kSeen =
      "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, from_addr, "
      "to_addrs, date_ts, snippet, seen, flagged, answered, has_attach) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) ON CONFLICT(account_id, folder, uid) DO "
      "UPDATE SET seen=excluded.seen";
  auto done =
      c.execute(refresh == FlagRefresh::AllThree ? kAll : kSeen,
                {account_id, folder, r.uid, r.message_id, r.subject, r.from_name, r.from_addr,
                 r.to_addrs, r.date_ts, r.subject, r.seen, r.flagged, r.answered, r.has_attach});
  if (!done) return std::move(done).error();
  return ok_void();
}

}  // namespace qd
