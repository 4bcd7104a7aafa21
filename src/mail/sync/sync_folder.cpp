#include "mail/sync/sync_folder.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "mail/content/message_content.hpp"
#include "mail/sync/delivery_report.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/mail_rules.hpp"
#include "mail/sync/sync_events.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::size_t kNoticeItems = 5;
// Report bodies fetched in one run, newest first; the rest wait for the next run.
constexpr std::size_t kReportBodiesPerRun = 8;

struct Written {
  std::uint64_t fresh = 0;
  std::uint64_t removed = 0;
  std::vector<RuleMessage> new_inbox;  // page order
  bool purged = false;
  std::vector<BodilessMessage> reports;  // newest first
};

// The page's delivery reports in the inbox whose body is not stored yet. The bounce check
// reads a report's body, and nobody opens a report before it stops the sequence it names.
// A failed read leaves them for the next run.
std::vector<BodilessMessage> bodiless_reports(sql::Connection& c, std::int64_t account_id,
                                              const std::string& key, const FolderPage& page) {
  std::vector<BodilessMessage> out;
  if (key != "INBOX") return out;
  for (const auto& r : page.records) {
    if (out.size() == kReportBodiesPerRun) break;
    if (!is_delivery_report(r.from_addr, r.delivery_report)) continue;
    auto id = c.query_column<std::int64_t>(
        "SELECT id FROM messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3 AND "
        "body_text IS NULL AND body_html IS NULL",
        {account_id, key, r.uid});
    if (id && !id->empty()) out.push_back({id->front(), r.uid});
  }
  return out;
}

// Under one hold of the store lock and in one transaction (a commit per row costs more than
// the row): the UIDVALIDITY check, the known UIDs, the page's rows, and with a whole listing
// the rows of messages the folder no longer holds.
Result<Written> write_page(Db& db, std::int64_t account_id, const std::string& key,
                           const FolderPage& page, const FolderListing& listing) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  auto tx = sql::Transaction::begin(c, true);
  if (!tx) return std::move(tx).error();
  Written w;
  auto purged = check_uid_validity(c, account_id, key, key, page.folder.uid_validity);
  if (!purged) return std::move(purged).error();
  w.purged = *purged;
  // Which of the page's UIDs are stored already: those between its lowest and highest, not
  // every row of a folder that may hold 100,000.
  std::int64_t lo = 1, hi = 0;  // an empty page asks for no row
  if (!page.records.empty()) {
    const auto [low, high] =
        std::minmax_element(page.records.begin(), page.records.end(),
                            [](const auto& a, const auto& b) { return a.uid < b.uid; });
    lo = low->uid;
    hi = high->uid;
  }
  auto known_rows = c.query_column<std::int64_t>(
      "SELECT uid FROM messages WHERE account_id = ?1 AND folder = ?2 AND uid BETWEEN ?3 AND ?4",
      {account_id, key, lo, hi});
  if (!known_rows) return std::move(known_rows).error();
  const std::unordered_set<std::int64_t> known(known_rows->begin(), known_rows->end());
  const bool inbox = key == "INBOX";
  for (const auto& r : page.records) {
    if (!known.contains(r.uid)) {
      ++w.fresh;
      if (inbox) w.new_inbox.push_back({r.uid, r.from_addr, r.subject, r.to_addrs});
    }
    if (auto done = upsert_header(c, account_id, key, r, FlagRefresh::AllThree); !done) {
      return std::move(done).error();
    }
  }
  QD_TRY_ASSIGN(w.removed, settle_listing(c, account_id, key, key, page.folder, listing));
  w.reports = bodiless_reports(c, account_id, key, page);
  if (auto done = tx->commit(); !done) return std::move(done).error();
  return w;
}

OJson new_mail_payload(const AccountRecord& account, const std::vector<RuleMessage>& items) {
  NewMailNotice n{account.name, items.size(), {}};
  for (std::size_t i = 0; i < items.size() && i < kNoticeItems; ++i)
    n.items.push_back({items[i].from_addr, items[i].subject});
  return rec::write_record(n);
}

}  // namespace

rt::Task<Result<FolderSync>> sync_folder_run(std::string folder_key, std::int64_t account_id,
                                             std::uint32_t page_size, TaskContext ctx,
                                             ImapLimits limits) {
  if (auto ok = check_folder_name(folder_key); !ok) co_return std::move(ok).error();
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto account = load_account_locked(**db, account_id);
  if (!account) co_return std::move(account).error();

  auto build = build_imap_backend(*account, ctx.credentials, limits.client);
  auto client = co_await std::move(build);
  if (!client) co_return std::move(client).error();
  auto read = read_folder_page(**client, folder_key, 0, page_size);
  auto page = co_await std::move(read);
  // What the folder no longer holds leaves the store. A listing that fails leaves every row,
  // and the page is still written.
  FolderListing listing;
  if (page) {
    auto list = list_folder_uids(**client, **db, account_id, folder_key, folder_key, page->folder);
    listing = co_await std::move(list);
  }
  auto written = page ? write_page(**db, account_id, folder_key, *page, listing)
                      : Result<Written>(std::move(page).error());
  // Rows rewritten after a UIDVALIDITY change are not news and were judged before.
  const bool news = written && !written->purged && !written->new_inbox.empty();
  if (news) emit_quietly(ctx, kNewMailEvent, new_mail_payload(*account, written->new_inbox));
  // The reports' bodies come over this connection while it is open; a failed fetch only
  // leaves its report for the next run.
  if (written && !written->reports.empty()) {
    const auto validity = page->folder.uid_validity;
    auto fetch =
        fetch_over_client(*client, validity ? std::optional(validity) : std::nullopt, limits.body);
    auto fill = store_fetched_bodies(*db, std::move(fetch), *account, folder_key,
                                     std::move(written->reports));
    co_await std::move(fill);
  }
  auto logout = (*client)->logout();
  co_await std::move(logout);
  if (!written) co_return std::move(written).error();

  if (news) {
    auto rules = apply_mail_rules(*db, ctx.credentials, *account, std::move(written->new_inbox),
                                  limits, page->folder.uid_validity);
    co_await std::move(rules);
  }
  co_return FolderSync{written->fresh, written->removed};
}

rt::Task<Result<std::uint64_t>> sync_folder(std::string folder_key, std::int64_t account_id,
                                            std::uint32_t page_size, TaskContext ctx,
                                            ImapLimits limits) {
  auto run = sync_folder_run(std::move(folder_key), account_id, page_size, std::move(ctx), limits);
  auto done = co_await std::move(run);
  if (!done) co_return std::move(done).error();
  co_return done->fresh;
}

}  // namespace qd
