#include "worker/background_worker.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <vector>

#include "mail/smtp/sent_copies.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "mail/sync/open_folder_sync.hpp"
#include "mail/sync/snooze_wake.hpp"
#include "mail/sync/sync_events.hpp"
#include "mail/sync/sync_folder.hpp"
#include "outreach/outreach_runner.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::uint32_t kWorkerInboxPage = 60;

std::optional<std::vector<std::int64_t>> account_ids(Db& db) {
  auto guard = db_lock(db);
  if (!guard) return std::nullopt;
  return guard->conn().query_map_skipping("SELECT id FROM accounts ORDER BY id", {},
                                          [](const sql::Row& r) { return r.get<std::int64_t>(0); });
}

}  // namespace

std::optional<WorkerConfig> quick_worker_config(std::string_view ms) {
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  std::int64_t n = 0;
  const auto* end = ms.data() + ms.size();
  // from_chars alone would take a leading minus sign.
  if (ms.empty() || ms.front() < '0' || ms.front() > '9') return std::nullopt;
  const auto [stop, ec] = std::from_chars(ms.data(), end, n);
  if (ec != std::errc{} || stop != end || n < 1 || n > kDay) return std::nullopt;
  WorkerConfig cfg;
  cfg.first_delay = cfg.period = std::chrono::milliseconds(n);
  return cfg;
}

WorkerSteps default_worker_steps(TaskContext ctx, WorkerConfig cfg,
                                 std::shared_ptr<const OpenFolderBoard> open) {
  WorkerSteps s;
  s.sync_inbox = [ctx](std::int64_t account_id) {
    // Marks outside the page come by CONDSTORE only: a flags fetch of every stored UID
    // each period would cost the server more than the round is worth.
    return sync_folder_run("INBOX", account_id, kWorkerInboxPage, ctx, {},
                           MarksRead::WithCondstore);
  };
  if (open) {
    s.sync_open = [ctx, open](std::vector<std::int64_t> accounts) {
      return sync_open_folder(ctx, open->get(), std::move(accounts));
    };
  }
  s.wake_snoozes = [ctx](std::int64_t now) {
    return wake_due_snoozes(MailOps{ctx.db, ctx.credentials, {}}, now);
  };
  SmtpDeps deps = smtp_deps_for(ctx);
  s.send = [deps](AccountRecord account, SendInput input) {
    return smtp_send_only(deps, std::move(account), std::move(input));
  };
  SentCopyRetry retry;
  retry.first = std::chrono::duration_cast<std::chrono::seconds>(cfg.period);
  // The accounts whose last synchronisation failed: the first that works again makes their
  // waiting copies due, so a copy lands right after an outage instead of at its next turn.
  auto unreachable = std::make_shared<std::set<std::int64_t>>();
  s.file_sent_copies = [ctx, retry,
                        unreachable](std::vector<InboxSyncOutcome> synced) -> rt::Task<void> {
    for (const auto& o : synced) {
      if (!o.ok) {
        unreachable->insert(o.account_id);
      } else if (unreachable->erase(o.account_id) > 0 && ctx.db) {
        copies_due_now(*ctx.db, o.account_id, ctx.clock.now_unix());
      }
    }
    auto task = file_due_sent_copies(ctx, retry);
    co_await std::move(task);
  };
  OutreachConfig outreach;
  outreach.send = [deps](const AccountRecord& account, const SendInput& mail) {
    return smtp_send(deps, account, mail);
  };
  outreach.find_filed = [creds = ctx.credentials](const AccountRecord& account,
                                                  std::vector<FiledAsk> asks) {
    return search_filed_mail(account, creds, std::move(asks));
  };
  // Cycles never overlap, so one pass at a time uses the state.
  auto state = std::make_shared<OutreachState>();
  s.outreach = [ctx, outreach = std::move(outreach), state] {
    return run_outreach(ctx, outreach, *state);
  };
  return s;
}

rt::Task<void> run_worker_cycle(TaskContext ctx, const WorkerSteps& steps) {
  Db* db = ctx.db.get();
  if (!db) co_return;
  const auto emit = [&ctx](const std::string& name) { emit_quietly(ctx, name); };
  // Every round that synchronised an account says how each went, so the page's status
  // follows the background synchronisation too; `changed` asks it to read the lists again.
  InboxUpdate update;
  const auto ids = account_ids(*db);
  if (steps.sync_inbox) {
    if (ids) {
      for (std::int64_t id : *ids) {
        auto task = steps.sync_inbox(id);
        auto got = co_await std::move(task);
        InboxSyncOutcome outcome;
        outcome.account_id = id;
        if (got) {
          outcome.count = got->fresh;
          // Rows gone with the server's messages, and marks changed elsewhere, change the
          // lists as much as new ones.
          if (got->fresh > 0 || got->removed > 0 || got->marks > 0) {
            update.changed = true;
            update.folders.push_back({id, "INBOX"});
          }
        } else {
          outcome.ok = false;
          outcome.error = app_error_display(got.error());
        }
        update.accounts.push_back(std::move(outcome));
      }
    }
  }
  // The folder shown besides the inboxes follows its server as they do.
  if (steps.sync_open && ids) {
    auto task = steps.sync_open(*ids);
    auto changed = co_await std::move(task);
    if (!changed.empty()) update.changed = true;
    update.folders.insert(update.folders.end(), changed.begin(), changed.end());
  }
  if (steps.wake_snoozes) {
    auto task = steps.wake_snoozes(ctx.clock.now_unix());
    auto woke = co_await std::move(task);
    if (woke && *woke > 0) update.changed = true;
  }
  if (update.changed || !update.accounts.empty()) {
    emit_quietly(ctx, kInboxUpdatedEvent, rec::write_record(update));
  }

  if (steps.send) {
    auto task = send_due_outbox(*db, ctx.clock, steps.send);
    if (co_await std::move(task)) emit(kOutboxUpdatedEvent);
  }
  if (steps.file_sent_copies) {
    auto task = steps.file_sent_copies(update.accounts);
    co_await std::move(task);
  }
  if (steps.outreach) {
    auto task = steps.outreach();
    co_await std::move(task);
  }
}

rt::Task<void> background_worker(TaskContext ctx, WorkerConfig cfg, WorkerSteps steps) {
  co_await rt::sleep_for(cfg.first_delay);
  for (;;) {
    auto cycle = run_worker_cycle(ctx, steps);
    co_await std::move(cycle);
    co_await rt::sleep_for(cfg.period);
  }
}

void spawn_background_worker(TaskContext ctx, WorkerConfig cfg,
                             std::shared_ptr<const OpenFolderBoard> open) {
  WorkerSteps steps = default_worker_steps(ctx, cfg, std::move(open));
  rt::spawn(background_worker(std::move(ctx), cfg, std::move(steps)));
}

}  // namespace qd
