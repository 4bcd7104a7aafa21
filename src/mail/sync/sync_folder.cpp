#include "mail/sync/sync_folder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "lib/channel.hpp"
#include "lib/debug_log.hpp"

#include "mail/account/user_words.hpp"
#include "mail/content/message_content.hpp"
#include "mail/sync/delivery_report.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/mail_rules.hpp"
#include "mail/sync/removed_meanwhile.hpp"
#include "mail/sync/sync_events.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::size_t kNoticeItems = 5;
// Report bodies fetched in one run, newest first; the rest wait for the next run.
constexpr std::size_t kReportBodiesPerRun = 8;

// Headers fetched and written per step when new mail beyond the page is brought, and the
// time one run gives it: a run stopped by it leaves the rest to the next, which lists again.
constexpr std::size_t kFillStep = 500;
constexpr auto kFillTime = std::chrono::seconds(90);
// UIDs of one flags fetch, as compact ranges: well inside the servers' command lines.
constexpr std::size_t kFlagSetChars = 4000;
// Marks brought level per store transaction.
constexpr std::size_t kMarksPerWrite = 5000;

struct Written {
  std::uint64_t fresh = 0;
  std::uint64_t removed = 0;
  std::uint64_t marks = 0;
  std::vector<RuleMessage> new_inbox;  // page order, then the newest of the rest first
  bool purged = false;
  std::vector<BodilessMessage> reports;  // newest first
  std::int64_t fill_floor = 0;           // 0: nothing to fill (no floor could be set)
  std::vector<std::int64_t> missing;     // listed from the floor up, not stored, ascending
  std::optional<std::uint64_t> modseq;   // the folder's, as its stored marks are level with
};

// What the run's writes share: the folder's removal count as this run last saw it, and
// whether some read rows were left out because rows were removed while they were read.
struct RunMark {
  std::int64_t removals = 0;
  bool stale = false;  // rows were removed meanwhile: for the rest of the run
  bool left_out = false;
};

// Writes rows read from the server. When rows of the folder were removed since this run last
// looked (an archive or a delete while the rows were on their way), a row the store does not
// hold may be one of them: such rows are left out, never written back or announced, and the
// next run brings those that are still the folder's.
Result<void> write_rows(sql::Connection& c, std::int64_t account_id, const std::string& key,
                        const std::vector<HeaderRecord>& records, RunMark& run, Written& w) {
  QD_TRY_ASSIGN(const bool removed, removed_since(c, account_id, key, run.removals));
  if (removed) run.stale = true;
  const bool moved = run.stale;
  const bool inbox = key == "INBOX";
  for (const auto& r : records) {
    QD_TRY_ASSIGN(const auto stored,
                  c.query_map("SELECT seen, flagged, answered, delivery_report FROM messages "
                              "WHERE account_id=?1 AND folder=?2 AND uid=?3",
                              {account_id, key, r.uid}, [](const sql::Row& row) -> Result<int> {
                                QD_TRY_ASSIGN(const bool seen, row.get<bool>(0));
                                QD_TRY_ASSIGN(const bool flagged, row.get<bool>(1));
                                QD_TRY_ASSIGN(const bool answered, row.get<bool>(2));
                                QD_TRY_ASSIGN(const bool report, row.get<bool>(3));
                                return int(seen) | int(flagged) << 1 | int(answered) << 2 |
                                       int(report) << 3;
                              }));
    const int marks = int(r.seen) | int(r.flagged) << 1 | int(r.answered) << 2;
    if (stored.empty()) {
      if (moved) {
        run.left_out = true;
        continue;
      }
      ++w.fresh;
      if (inbox) w.new_inbox.push_back({r.uid, r.from_addr, r.subject, r.to_addrs});
    } else if ((stored.front() & 7) != marks) {
      ++w.marks;
    } else if (key != "SENT" && (!r.delivery_report || (stored.front() & 8))) {
      // The row as the server has it: a write would only grow the store's log. (Sent rows
      // are written: their copy takes the place of a stand-in.)
      continue;
    }
    QD_TRY(upsert_header(c, account_id, key, r, FlagRefresh::AllThree));
  }
  return ok_void();
}

// The removal count after this run's own write (its pruning raises it too).
Result<void> note_removals(sql::Connection& c, std::int64_t account_id, const std::string& key,
                           RunMark& run) {
  QD_TRY_ASSIGN(run.removals, removals_now(c, account_id, key));
  return ok_void();
}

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

// Where the rest is fetched from: the floor on record, else (a folder stored before floors
// were kept) just above its highest stored UID, else (an empty folder) the page's lowest: a
// first synchronisation takes the newest page only.
Result<std::int64_t> fill_floor(sql::Connection& c, std::int64_t account_id, const std::string& key,
                                const FolderPage& page) {
  QD_TRY_ASSIGN(const auto marks, folder_marks(c, account_id, key));
  if (marks.fill_floor) return *marks.fill_floor;
  QD_TRY_ASSIGN(const auto highest,
                c.query_column<std::int64_t>("SELECT uid FROM messages WHERE account_id=?1 AND "
                                             "folder=?2 AND uid > 0 ORDER BY uid DESC LIMIT 1",
                                             {account_id, key}));
  std::int64_t floor = 0;
  if (!highest.empty() && highest.front() > 0) {
    floor = highest.front() + 1;
  } else if (!page.records.empty()) {
    floor = std::min_element(page.records.begin(), page.records.end(),
                             [](const auto& a, const auto& b) { return a.uid < b.uid; })
                ->uid;
  } else {
    floor = std::max<std::int64_t>(page.folder.uid_next, 1);
  }
  QD_TRY(set_fill_floor(c, account_id, key, floor));
  return floor;
}

// A folder that mirrors its newest page keeps no row outside it.
Result<std::vector<std::int64_t>> outside_page(sql::Connection& c, std::int64_t account_id,
                                               const std::string& key, const FolderPage& page) {
  std::unordered_set<std::int64_t> listed;
  for (const auto& r : page.records) listed.insert(r.uid);
  QD_TRY_ASSIGN(const auto stored, c.query_column<std::int64_t>(
                                       "SELECT uid FROM messages WHERE account_id=?1 AND folder=?2",
                                       {account_id, key}));
  std::vector<std::int64_t> out;
  for (const std::int64_t uid : stored)
    if (!listed.contains(uid)) out.push_back(uid);
  return out;
}

// Under one hold of the store lock and in one transaction (a commit per row costs more than
// the row): the UIDVALIDITY check, the page's rows, and with a whole listing the rows of
// messages the folder no longer holds.
Result<Written> write_page(Db& db, std::int64_t account_id, const FolderCopy& folder,
                           const FolderPage& page, const FolderListing& listing, RunMark& run) {
  const std::string& key = folder.key;
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  auto tx = sql::Transaction::begin(c, true);
  if (!tx) return std::move(tx).error();
  Written w;
  // Compared before the UIDVALIDITY check, whose purge counts as removals too.
  QD_TRY_ASSIGN(const bool removed, removed_since(c, account_id, key, run.removals));
  if (removed) run.stale = true;
  auto purged = check_uid_validity(c, account_id, key, folder.remote, page.folder.uid_validity);
  if (!purged) return std::move(purged).error();
  w.purged = *purged;
  if (!run.stale) QD_TRY(note_removals(c, account_id, key, run));
  if (!folder.mirror_page) {
    QD_TRY_ASSIGN(w.fill_floor, fill_floor(c, account_id, key, page));
  }
  QD_TRY_ASSIGN(const auto marks, folder_marks(c, account_id, key));
  w.modseq = marks.highest_modseq;
  QD_TRY(write_rows(c, account_id, key, page.records, run, w));
  if (folder.mirror_page && !page.records.empty()) {
    QD_TRY_ASSIGN(const auto outside, outside_page(c, account_id, key, page));
    QD_TRY_ASSIGN(const auto gone, remove_message_rows(c, account_id, key, outside));
    w.removed += gone;
  }
  QD_TRY_ASSIGN(const auto unlisted,
                settle_listing(c, account_id, key, folder.remote, page.folder, listing));
  w.removed += unlisted;
  // The listing stands for the store only once what it names is stored: until the fill has
  // written the rest, the next run (after a stop at any step) lists again and goes on.
  if (listing.listing && w.fill_floor > 0) {
    QD_TRY_ASSIGN(w.missing, unstored_listed(c, account_id, key, *listing.listing, w.fill_floor));
  }
  // Rows left out are listed and brought by the next run.
  if (run.left_out || !w.missing.empty()) QD_TRY(forget_listing(c, account_id, key));
  QD_TRY(note_removals(c, account_id, key, run));
  w.reports = bodiless_reports(c, account_id, key, page);
  if (auto done = tx->commit(); !done) return std::move(done).error();
  return w;
}

Result<void> write_fetched(Db& db, std::int64_t account_id, const std::string& key,
                           const std::vector<HeaderRecord>& records, RunMark& run, Written& w) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(write_rows(c, account_id, key, records, run, w));
  if (run.left_out) QD_TRY(forget_listing(c, account_id, key));
  QD_TRY(note_removals(c, account_id, key, run));
  return tx.commit();
}

// What the reading side of a fill hands the writing side: one step's rows, or (last) how the
// reading ended.
struct FillStep {
  std::vector<HeaderRecord> records;
  bool last = false;
  bool whole = false;  // with last: every step was read
};
using FillSteps = Channel<FillStep>;

// Fetches the missing UIDs a step at a time, newest first, and hands each step on, so that
// one step is written while the next is read. Ends at the run's deadline, at a read that
// fails, or when the writing side stops it.
rt::Task<void> read_fill_steps(imap::Client& client, std::string remote, std::int64_t account_id,
                               std::vector<std::int64_t> missing, std::uint32_t validity,
                               FillSteps::Sender out, std::shared_ptr<std::atomic<bool>> stop) {
  const auto deadline = std::chrono::steady_clock::now() + kFillTime;
  for (std::size_t end = missing.size(); end > 0;) {
    if (*stop) co_return;
    if (std::chrono::steady_clock::now() > deadline) {
      out.send(FillStep{.records = {}, .last = true, .whole = false});
      co_return;
    }
    const std::size_t from = end > kFillStep ? end - kFillStep : 0;
    std::vector<std::uint32_t> uids;
    for (std::size_t i = from; i < end; ++i) uids.push_back(std::uint32_t(missing[i]));
    end = from;
    auto fetch = client.headers_by_uid(remote, std::move(uids),
                                       validity ? std::optional(validity) : std::nullopt);
    auto got = co_await std::move(fetch);
    if (!got) {
      debug_log(
          "sync[" + std::to_string(account_id) + "] " + remote +
          ": new mail beyond the page left for the next run: " + app_error_display(got.error()));
      out.send(FillStep{.records = {}, .last = true, .whole = false});
      co_return;
    }
    FillStep step;
    step.records.reserve(got->size());
    for (auto& h : *got) step.records.push_back(header_record(std::move(h)));
    out.send(std::move(step));
  }
  out.send(FillStep{.records = {}, .last = true, .whole = true});
}

// Every listed message from the floor up that the store lacks, newest first, a step at a
// time, each step written while the next is read. Once all of it is stored the floor rises to
// the listing's UIDNEXT and the listing is recorded; a read that fails, the run's deadline or
// a stop leaves both, and the next run lists the folder again.
rt::Task<Result<void>> fill_folder(imap::Client& client, Db& db, std::int64_t account_id,
                                   const FolderCopy& folder, const FolderPage& page,
                                   const imap::UidListing& listing, RunMark& run, Written& w) {
  const std::string& key = folder.key;
  FillSteps steps;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto reader = read_fill_steps(client, folder.remote, account_id, std::move(w.missing),
                                  page.folder.uid_validity, steps.sender(), stop);
    rt::spawn(std::move(reader));
  }
  // Taken to the channel's end whatever happens: the reading side borrows the connection.
  bool whole = false;
  std::optional<AppError> failed;
  FillStep step;
  for (;;) {
    auto next = steps.receive(step);
    if (!co_await std::move(next)) break;
    if (step.last) {
      whole = step.whole;
    } else if (!failed) {
      if (auto written = write_fetched(db, account_id, key, step.records, run, w); !written) {
        failed = std::move(written).error();
        *stop = true;
      }
    }
  }
  if (failed) co_return std::move(*failed);
  auto guard = db.lock();
  if (!guard) co_return std::move(guard).error();
  if (whole && !run.left_out && listing.uid_next > 0) {
    QD_CO_TRY(set_fill_floor(guard->conn(), account_id, key, std::int64_t(listing.uid_next)));
    QD_CO_TRY(record_listing(guard->conn(), account_id, key, listing));
  } else if (!whole) {
    QD_CO_TRY(forget_listing(guard->conn(), account_id, key));
  }
  co_return ok_void();
}

// The stored UIDs of the folder as UID sets of bounded length, ascending.
Result<std::vector<std::string>> stored_uid_sets(Db& db, std::int64_t account_id,
                                                 const std::string& key) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  QD_TRY_ASSIGN(const auto uids, guard->conn().query_column<std::int64_t>(
                                     "SELECT uid FROM messages WHERE account_id=?1 AND "
                                     "folder=?2 AND uid > 0 ORDER BY uid",
                                     {account_id, key}));
  std::vector<std::string> sets;
  std::string set;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    std::string range = std::to_string(uids[i]);
    if (j > i) range += ":" + std::to_string(uids[j]);
    if (!set.empty() && set.size() + 1 + range.size() > kFlagSetChars)
      sets.push_back(std::move(set));
    if (!set.empty()) set += ',';
    set += range;
    i = j + 1;
  }
  if (!set.empty()) sets.push_back(std::move(set));
  return sets;
}

// In steps of one transaction each; the modseq is recorded with the last.
Result<std::uint64_t> write_marks(Db& db, std::int64_t account_id, const std::string& key,
                                  const std::vector<imap::FlagState>& states,
                                  std::optional<std::uint64_t> modseq) {
  std::uint64_t changed = 0;
  std::size_t from = 0;
  do {
    const std::size_t to = std::min(states.size(), from + kMarksPerWrite);
    auto guard = db.lock();
    if (!guard) return std::move(guard).error();
    auto& c = guard->conn();
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    QD_TRY_ASSIGN(const auto n, apply_flag_states(c, account_id, key,
                                                  std::span(states).subspan(from, to - from)));
    changed += n;
    if (modseq && to == states.size()) QD_TRY(set_highest_modseq(c, account_id, key, *modseq));
    QD_TRY(tx.commit());
    from = to;
  } while (from < states.size());
  return changed;
}

// Brings the stored rows' marks level with the server's: what changed since the modseq on
// record where the server keeps them (nothing asked when it did not move), else the flags of
// every stored UID when `marks` says so. A read that fails changes nothing.
rt::Task<Result<std::uint64_t>> refresh_marks(imap::Client& client, Db& db, std::int64_t account_id,
                                              const FolderCopy& folder, const imap::SelectInfo& sel,
                                              std::optional<std::uint64_t> on_record,
                                              MarksRead marks) {
  const std::string& key = folder.key;
  const std::uint64_t now = sel.highest_modseq;
  if (now > 0 && on_record && *on_record == now) co_return std::uint64_t{0};
  const auto validity = sel.uid_validity ? std::optional(sel.uid_validity) : std::nullopt;
  std::vector<imap::FlagState> states;
  if (now > 0 && on_record && *on_record < now) {
    auto fetch = client.fetch_flags(folder.remote, "1:*", *on_record, validity);
    auto got = co_await std::move(fetch);
    if (!got) {
      debug_log("sync[" + std::to_string(account_id) + "] " + key +
                ": marks not read: " + app_error_display(got.error()));
      co_return std::uint64_t{0};
    }
    states = std::move(*got);
  } else if (now > 0 || marks == MarksRead::Always) {
    auto sets = stored_uid_sets(db, account_id, key);
    if (!sets) co_return std::move(sets).error();
    for (auto& set : *sets) {
      auto fetch = client.fetch_flags(folder.remote, std::move(set), 0, validity);
      auto got = co_await std::move(fetch);
      if (!got) {
        debug_log("sync[" + std::to_string(account_id) + "] " + key +
                  ": marks not read: " + app_error_display(got.error()));
        co_return std::uint64_t{0};
      }
      states.insert(states.end(), got->begin(), got->end());
    }
  } else {
    co_return std::uint64_t{0};
  }
  co_return write_marks(db, account_id, key, states, now > 0 ? std::optional(now) : std::nullopt);
}

OJson new_mail_payload(const AccountRecord& account, const std::vector<RuleMessage>& items) {
  NewMailNotice n{account.name, items.size(), {}};
  for (std::size_t i = 0; i < items.size() && i < kNoticeItems; ++i)
    n.items.push_back({items[i].from_addr, items[i].subject});
  return rec::write_record(n);
}

}  // namespace

rt::Task<Result<FolderSync>> copy_folder(std::shared_ptr<imap::Client> client,
                                         AccountRecord account, FolderCopy folder,
                                         std::uint32_t page_size, TaskContext ctx,
                                         ImapLimits limits, MarksRead marks) {
  const std::string& key = folder.key;
  const std::int64_t account_id = account.id;
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  // Taken before anything is read: a removal after it may concern a row on its way.
  RunMark run;
  {
    auto removals = removals_now(**db, account_id, key);
    if (!removals) co_return std::move(removals).error();
    run.removals = *removals;
  }
  auto read = read_folder_page(*client, folder.remote, 0, page_size);
  auto page = co_await std::move(read);
  // What the folder no longer holds leaves the store. A listing that fails leaves every row,
  // and the page is still written.
  FolderListing listing;
  if (page) {
    auto list = list_folder_uids(*client, **db, account_id, key, folder.remote, page->folder);
    listing = co_await std::move(list);
  }
  auto written = page ? write_page(**db, account_id, folder, *page, listing, run)
                      : Result<Written>(std::move(page).error());
  if (written && listing.listing && written->fill_floor > 0) {
    auto fill =
        fill_folder(*client, **db, account_id, folder, *page, *listing.listing, run, *written);
    if (auto filled = co_await std::move(fill); !filled) written = std::move(filled).error();
  }
  if (written) {
    auto refresh =
        refresh_marks(*client, **db, account_id, folder, page->folder, written->modseq, marks);
    auto changed = co_await std::move(refresh);
    if (changed) {
      written->marks += *changed;
    } else {
      written = std::move(changed).error();
    }
  }
  if (written && written->fresh + written->removed + written->marks > 0) {
    InboxUpdate update;
    update.changed = true;
    update.folders.push_back({account_id, key});
    emit_quietly(ctx, kInboxUpdatedEvent, rec::write_record(update));
  }
  // Rows rewritten after a UIDVALIDITY change are not news and were judged before.
  const bool news = written && !written->purged && !written->new_inbox.empty();
  if (news) emit_quietly(ctx, kNewMailEvent, new_mail_payload(account, written->new_inbox));
  // The reports' bodies come over this connection while it is open; a failed fetch only
  // leaves its report for the next run.
  if (written && !written->reports.empty()) {
    const auto validity = page->folder.uid_validity;
    auto fetch =
        fetch_over_client(client, validity ? std::optional(validity) : std::nullopt, limits.body);
    auto fill =
        store_fetched_bodies(*db, std::move(fetch), account, key, std::move(written->reports));
    co_await std::move(fill);
  }
  auto logout = client->logout();
  co_await std::move(logout);
  if (!written && imap::is_no_such_folder(written.error())) {
    co_return folder_gone_elsewhere(key, account);
  }
  if (!written) co_return std::move(written).error();

  if (news) {
    auto rules = apply_mail_rules(*db, ctx.credentials, account, std::move(written->new_inbox),
                                  limits, page->folder.uid_validity);
    co_await std::move(rules);
  }
  co_return FolderSync{written->fresh, written->removed, written->marks, page->records.size()};
}

rt::Task<Result<FolderSync>> sync_folder_run(std::string folder_key, std::int64_t account_id,
                                             std::uint32_t page_size, TaskContext ctx,
                                             ImapLimits limits, MarksRead marks) {
  if (auto ok = check_folder_name(folder_key); !ok) co_return std::move(ok).error();
  auto connect = connect_account(ctx, account_id, limits.client);
  auto got = co_await std::move(connect);
  if (!got) co_return std::move(got).error();
  FolderCopy folder{folder_key, folder_key, false};
  auto copy = copy_folder(std::move(got->client), std::move(got->account), std::move(folder),
                          page_size, std::move(ctx), limits, marks);
  co_return co_await std::move(copy);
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
