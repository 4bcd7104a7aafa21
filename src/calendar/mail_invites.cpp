#include "calendar/mail_invites.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "calendar/calendar_parts.hpp"
#include "calendar/calendar_store.hpp"
#include "calendar/ics_events.hpp"
#include "calendar/ics_property.hpp"
#include "lib/channel.hpp"
#include "mail/account/account_record.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

struct MessageRef {
  std::string folder;
  std::int64_t uid = 0;
};

struct ScanJob {
  std::size_t index = 0;
  AccountRecord account;
  std::vector<MessageRef> messages;  // oldest first
};

struct FoundEvent {
  IcsEvent event;
};

struct ScanResult {
  std::size_t index = 0;
  std::int64_t account_id = 0;
  std::vector<FoundEvent> events;
};

using ResultSender = Channel<ScanResult>::Sender;

Result<std::vector<ScanJob>> scan_jobs(Db& db) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  sql::Connection& c = guard.conn();
  QD_TRY_ASSIGN(const auto ids, c.query_column<std::int64_t>("SELECT id FROM accounts"));
  std::vector<ScanJob> jobs;
  for (const std::int64_t id : ids) {
    auto account = load_account(c, id);
    if (!account) continue;
    QD_TRY_ASSIGN(
        auto messages,
        c.query_map("SELECT folder, uid FROM messages WHERE account_id=?1 AND folder='INBOX' AND "
                    "( (has_attach=1 AND date_ts > strftime('%s','now') - 31536000) OR date_ts > "
                    "strftime('%s','now') - 3888000 ) ORDER BY date_ts DESC LIMIT 40",
                    {id}, [](const sql::Row& r) -> Result<MessageRef> {
                      MessageRef m;
                      QD_TRY_ASSIGN(m.folder, r.get<std::string>(0));
                      QD_TRY_ASSIGN(m.uid, r.get<std::int64_t>(1));
                      return m;
                    }));
    if (messages.empty()) continue;
    // Oldest first, so a later invitation for the same event is written after an earlier one.
    std::reverse(messages.begin(), messages.end());
    ScanJob job;
    job.index = jobs.size();
    job.account = std::move(*account);
    job.messages = std::move(messages);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The reader marks what a part cancels (METHOD:CANCEL, STATUS:CANCELLED).
void add_events(const std::vector<std::string>& parts, IcsZones& zones,
                std::vector<FoundEvent>& out) {
  for (const auto& part : parts)
    for (auto& e : parse_ics_events(part, zones)) out.push_back(FoundEvent{std::move(e)});
}

ScanResult empty_result(const ScanJob& job) {
  ScanResult r;
  r.index = job.index;
  r.account_id = job.account.id;
  return r;
}

// One account's messages, one after another over its cached connection.
rt::Task<void> scan_account(ScanJob job, std::shared_ptr<CredentialStore> creds, ZonePtr local,
                            ResultSender out) {
  IcsZones zones(std::move(local));
  ScanResult result = empty_result(job);
  for (const auto& m : job.messages) {
    auto fetch = fetch_calendar_parts(job.account, creds, m.folder, m.uid);
    auto parts = co_await std::move(fetch);
    if (parts) add_events(*parts, zones, result.events);
  }
  out.send(std::move(result));
}

Result<std::int64_t> invites_calendar(sql::Connection& c, std::int64_t account_id) {
  const std::string url = "durideda://invites/" + std::to_string(account_id);
  QD_TRY(c.execute(
      "INSERT INTO calendars (account_id, url, display_name, writable, last_synced) VALUES "
      "(?1,?2,'Invites',0,strftime('%s','now')) ON CONFLICT(url) DO UPDATE SET "
      "account_id=excluded.account_id, last_synced=strftime('%s','now')",
      {account_id, url}));
  return c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {url});
}

// The last word on each uid of one account, oldest message first: a later copy replaces an
// earlier one when it supersedes it. An occurrence has a uid of its own, so its
// cancellation removes only that occurrence, never the whole meeting; a series' cancellation
// outweighs what came before it of its occurrences too.
std::vector<FoundEvent> last_words(const std::vector<FoundEvent>& found) {
  std::vector<FoundEvent> out;
  std::vector<std::size_t> arrived;  // where in `found` each kept copy came
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundEvent& f = found[i];
    auto it = at.find(f.event.uid);
    if (it == at.end()) {
      at.emplace(f.event.uid, out.size());
      out.push_back(f);
      arrived.push_back(i);
    } else if (supersedes(event_version(f.event), event_version(out[it->second].event))) {
      out[it->second] = f;
      arrived[it->second] = i;
    }
  }
  std::vector<FoundEvent> kept;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const IcsEvent& e = out[k].event;
    const auto series = e.series_uid.empty() ? at.end() : at.find(e.series_uid);
    const bool cancelled_later = series != at.end() && out[series->second].event.series_cancelled &&
                                 arrived[series->second] > arrived[k];
    if (!cancelled_later) kept.push_back(out[k]);
  }
  return kept;
}

// Everything in one transaction: a failure leaves the store as it was before the run.
Result<std::int64_t> store_invites(Db& db, const std::vector<ScanResult>& results) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  sql::Connection& c = guard.conn();
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  std::int64_t written = 0;
  for (const auto& r : results) {
    // The calendar is made (or touched) once any event was found, dismissed ones included.
    if (r.events.empty()) continue;
    QD_TRY_ASSIGN(const std::int64_t calendar_id, invites_calendar(c, r.account_id));
    for (const auto& f : last_words(r.events)) {
      if (is_dismissed(c, f.event)) continue;
      QD_TRY_ASSIGN(const EventStored stored,
                    store_ics_event(c, calendar_id, f.event, CopyRule::newer_copy));
      written += stored == EventStored::written ? 1 : 0;
    }
  }
  QD_TRY(tx.commit());
  return written;
}

Result<AccountRecord> load_account_locked(Db& db, std::int64_t account_id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return load_account(guard.conn(), account_id);
}

}  // namespace

rt::Task<Result<std::int64_t>> sync_email_invites(TaskContext ctx, ZonePtr local_zone) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto jobs = scan_jobs(**db);
  if (!jobs) co_return std::move(jobs).error();

  std::vector<ScanResult> results;
  {
    Channel<ScanResult> channel;
    for (auto& job : *jobs)
      rt::spawn(scan_account(std::move(job), ctx.credentials, local_zone, channel.sender()));
    // A task that ended abnormally sends nothing; the others still count.
    ScanResult next;
    for (;;) {
      auto receive = channel.receive(next);
      const bool got = co_await std::move(receive);
      if (!got) break;
      results.push_back(std::move(next));
    }
  }
  std::sort(results.begin(), results.end(),
            [](const ScanResult& a, const ScanResult& b) { return a.index < b.index; });
  co_return store_invites(**db, results);
}

rt::Task<Result<std::optional<InviteInfo>>> message_invite(TaskContext ctx, std::int64_t account_id,
                                                           std::string folder, std::int64_t uid) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto account = load_account_locked(**db, account_id);
  if (!account) co_return std::move(account).error();
  auto fetch = fetch_calendar_parts(std::move(*account), ctx.credentials, std::move(folder), uid);
  auto parts = co_await std::move(fetch);
  // A message that cannot be fetched shows no invitation rather than an error.
  if (!parts) co_return std::optional<InviteInfo>();
  co_return invite_request_of(*parts);
}

}  // namespace qd
