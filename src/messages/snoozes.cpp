#include "messages/snoozes.hpp"

#include "store/row_record.hpp"

namespace qd {

namespace {

// A snoozed message as its row holds it and as the page reads it; the list hands out its key
// as one value.
struct SnoozedRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::int64_t until_ts = 0;
  std::string subject;
  std::string from_name;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::SnoozedRow, "SnoozedRow",
          {field("id", &SnoozedRow::id), field("account_id", &SnoozedRow::account_id),
           field("folder", &SnoozedRow::folder), field("uid", &SnoozedRow::uid),
           field("until_ts", &SnoozedRow::until_ts), field("subject", &SnoozedRow::subject),
           field("from_name", &SnoozedRow::from_name)})

namespace qd {

Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts) {
  QD_TRY(
      c.execute("INSERT INTO snoozed (account_id, folder, uid, message_id, until_ts) VALUES "
                "(?1,?2,?3,?4,?5) ON CONFLICT(account_id, folder, uid) DO UPDATE SET "
                "until_ts=excluded.until_ts",
                {k.account_id, k.folder, k.uid, message_id, until_ts}));
  return {};
}

Result<void> unsnooze_message(sql::Connection& c, const MessageKey& k) {
  QD_TRY(c.execute("DELETE FROM snoozed WHERE account_id=?1 AND folder=?2 AND uid=?3",
                   {k.account_id, k.folder, k.uid}));
  return {};
}

Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c) {
  QD_TRY_ASSIGN(
      auto rows,
      sql::query_records<SnoozedRow>(
          c,
          "SELECT s.id, s.account_id, s.folder, s.uid, s.until_ts, COALESCE(m.subject,'') AS "
          "subject, COALESCE(NULLIF(m.from_name,''), m.from_addr, '') AS from_name FROM snoozed s "
          "LEFT JOIN messages m ON m.account_id=s.account_id AND m.folder=s.folder AND "
          "m.uid=s.uid ORDER BY s.until_ts ASC"));
  std::vector<SnoozedDto> out;
  out.reserve(rows.size());
  for (SnoozedRow& r : rows)
    out.push_back({r.id,
                   {r.account_id, std::move(r.folder), r.uid},
                   r.until_ts,
                   std::move(r.subject),
                   std::move(r.from_name)});
  return out;
}

OJson snoozed_json(const std::vector<SnoozedDto>& list) {
  // Written flat, as the row holds it.
  std::vector<SnoozedRow> rows;
  rows.reserve(list.size());
  for (const SnoozedDto& s : list)
    rows.push_back(
        {s.id, s.key.account_id, s.key.folder, s.key.uid, s.until_ts, s.subject, s.from_name});
  return rec::write_record_list(rows);
}

}  // namespace qd
