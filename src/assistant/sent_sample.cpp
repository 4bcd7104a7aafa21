/*
 * Collects the start of sent messages as writing samples, fetching bodies the database lacks. The
 * rows are read first and copied out; then, one row at a time, a blank body is fetched, turned
 * into text and stored, and the text is trimmed, measured and cut. The database lock is taken
 * inside the small helpers and released when they return, so sent_sample holds none of their
 * guards while it waits for the server.
 */
#include "assistant/sent_sample.hpp"

#include <algorithm>

#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "mail/mime/html_text.hpp"
#include "store/row_record.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

struct SentRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t uid = 0;
  std::string to_addrs;
  std::string subject;
  // Empty for a NULL column, which sent_sample treats like blank text.
  std::optional<std::string> body_text;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::SentRow, "SentRow",
          {field("id", &SentRow::id), field("account_id", &SentRow::account_id),
           field("uid", &SentRow::uid), field("to_addrs", &SentRow::to_addrs),
           field("subject", &SentRow::subject), field("body_text", &SentRow::body_text, O)})

namespace qd {

namespace {

Result<std::vector<SentRow>> sent_rows(Db& db, std::int64_t limit, bool random) {
  // One of two fixed literals, joined into the statement because a sort expression cannot be a
  // bound parameter.
  const std::string order = random ? "RANDOM()" : "COALESCE(date_ts,0) DESC, id DESC";
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return sql::query_records<SentRow>(
      guard.conn(),
      "SELECT id, account_id, uid, COALESCE(to_addrs,'') AS to_addrs, COALESCE(subject,'') AS "
      "subject, body_text FROM messages WHERE folder='SENT' ORDER BY " +
          order + " LIMIT ?1",
      {limit});
}

Result<AccountRecord> account_of(Db& db, std::int64_t account_id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return load_account(guard.conn(), account_id);
}

bool is_blank(std::string_view s) {
  return trim_unicode_white_space(s).empty();
}

// The text a fetched message gives the sample: its plain text, else its HTML as text.
std::string sample_text(const MessageBody& b) {
  // A plain part of nothing but white space counts as missing, so the HTML is used instead.
  if (b.text && !is_blank(*b.text)) return *b.text;
  if (b.html) return html_to_text(*b.html);
  return {};
}

}  // namespace

rt::Task<Result<std::vector<SentSample>>> sent_sample(std::shared_ptr<Db> db, FetchRawMessage fetch,
                                                      std::int64_t limit, bool random) {
  // The limit applies before short texts are dropped and nothing refills the gaps: of 10 rows with
  // 3 too short, 7 samples return.
  auto rows = sent_rows(*db, std::clamp<std::int64_t>(limit, 1, kMaxSentSamples), random);
  if (!rows) co_return std::move(rows).error();

  std::vector<SentSample> out;
  for (const SentRow& row : *rows) {
    std::string body = row.body_text.value_or("");
    if (is_blank(body)) {
      auto account = account_of(*db, row.account_id);
      if (!account) co_return std::move(account).error();
      auto loading = load_message_body(fetch, std::move(*account), "SENT", row.uid);
      auto fetched = co_await std::move(loading);
      // After a failed fetch the body stays blank and the length check below drops the row, while
      // the remaining rows go on.
      if (fetched) {
        body = sample_text(*fetched);
        // Kept as opening the message keeps it, so the reading view finds it complete; the
        // sample's own text is what later samples read.
        MessageBody kept = std::move(*fetched);
        // Text derived from HTML is stored as the plain text, so the next sample finds a non-blank
        // body_text and skips the fetch.
        if (!is_blank(body)) kept.text = body;
        (void)store_message_body(*db, row.id, kept);
      }
    }
    const std::string trimmed = trim_unicode_white_space(body);
    // Counted in code points after trimming, so neither padding nor multi-byte letters help a text
    // reach the minimum.
    if (code_point_count(trimmed) < kMinSampleChars) continue;
    out.push_back(
        {row.to_addrs, row.subject, std::string(code_point_prefix(trimmed, kSampleBodyChars))});
  }
  co_return out;
}

}  // namespace qd
