/*
 * Runs the background worker one cycle at a time against a test store and checks which mail is
 * sent, what becomes of its outbox row and which events go out. WorkerHarness supplies the store,
 * a clock that moves only when a test moves it, and steps that tests replace with lambdas before
 * running a cycle. A test queues rows with outbox(), calls cycle(), then reads the recorded sends,
 * the row's status and the events. Recorded sends pile up across cycles, while take_events()
 * empties its list, so each call shows only what happened since the last one.
 */
#include "worker/background_worker.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/eml_fixtures.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

// A store, a task context whose clock the test sets, the events it emitted and a recording
// sender.
struct WorkerHarness {
  // The clock, the event callback and the sender all capture this, so the harness must stay at one
  // address for as long as they can be called.
  WorkerHarness() {
    ctx.db = store.db();
    ctx.clock = Clock{[this] { return now.load(); }};
    // Payloads are kept only for inbox-updated; an event of another name must carry null.
    ctx.emit = [this](const std::string& name, OJson payload) {
      std::lock_guard lk(mu);
      events.push_back(name);
      if (name == "inbox-updated") {
        inbox.push_back(payload.dump());
      } else {
        EXPECT_TRUE(payload.is_null());
      }
    };
    // Records the input before deciding the outcome, so a refused send still counts in sent. A
    // recipient containing "refuse" gets the SMTP error; others succeed.
    steps.send = [this](AccountRecord a, SendInput in) -> rt::Task<Result<void>> {
      {
        std::lock_guard lk(mu);
        sent.push_back(in);
        EXPECT_EQ(a.id, in.account_id);
      }
      if (in.to.find("refuse") != std::string::npos) co_return AppError::smtp("RCPT failed: 550");
      co_return Result<void>{};
    };
  }

  // Writes the row straight into the table and leaves status to the column's default. The new id
  // is read under the same lock as the insert, so no other insert through that lock can come
  // between them.
  std::int64_t outbox(std::int64_t account, std::string to, std::int64_t send_at,
                      std::string attachments = "[]",
                      std::optional<std::string> in_reply_to = std::nullopt) {
    auto g = store.lock();
    auto r = g->execute(
        "INSERT INTO outbox (account_id, to_addrs, subject, body, in_reply_to, attachments_json, "
        "send_at) VALUES (?1, ?2, 's', 'b', ?3, ?4, ?5)",
        {account, to, in_reply_to, attachments, send_at});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return g->last_insert_id();
  }

  // Returns the status and error text, with a null error read as an empty string. nullopt means
  // that no row could be read, which is how the tests recognise a sent and deleted message.
  std::optional<std::pair<std::string, std::string>> status(std::int64_t id) {
    auto g = store.lock();
    auto r = g->query_row("SELECT status, COALESCE(error,'') FROM outbox WHERE id=?1", {id},
                          [](const sql::Row& row) -> Result<std::pair<std::string, std::string>> {
                            return std::pair{*row.get<std::string>(0), *row.get<std::string>(1)};
                          });
    if (!r) return std::nullopt;
    return *r;
  }

  void cycle() { test::run_task(run_worker_cycle(ctx, steps)); }
  std::vector<std::string> take_events() {
    std::lock_guard lk(mu);
    return std::exchange(events, {});
  }

  // Declared first and so destroyed last, after the context and steps that work on it.
  test::MailStore store;
  TaskContext ctx;
  // Atomic, so the clock callback may read it from another thread than the test's.
  std::atomic<std::int64_t> now{1'800'000'000};
  WorkerSteps steps;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> inbox;  // the "inbox-updated" payloads
  // Every send the default sender was asked for, refused ones included.
  std::vector<SendInput> sent;
};

// Rows are queued in the reverse of their due times, so sending by id would fail here. A row is
// due once send_at is not after the clock: now - 10 and now go out, now + 1 waits.
TEST(OutboxStep, DueRowsInOrderSentOnceAndDeleted) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  const auto reply_to = h.store.add({.account_id = acc, .uid = 4});
  // Sets an earlier answer time so the test can tell that sending the reply sets answered to 1 but
  // leaves the existing answered_at of 5 alone.
  h.store.exec("UPDATE messages SET answered_at = 5 WHERE id = ?1", {reply_to});
  const auto later = h.outbox(acc, "later@example.com", h.now + 1);
  const auto second = h.outbox(acc, "second@example.com", h.now);
  const auto first = h.outbox(acc, "first@example.com", h.now - 10, "[]", "<4@example.com>");

  h.cycle();
  ASSERT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(h.sent[0].to, "first@example.com");
  EXPECT_EQ(h.sent[0].in_reply_to, "<4@example.com>");
  EXPECT_EQ(h.sent[1].to, "second@example.com");
  EXPECT_FALSE(h.status(first));
  EXPECT_FALSE(h.status(second));
  EXPECT_EQ(h.status(later)->first, "pending");
  // Two messages were sent, yet the cycle emits a single event.
  EXPECT_EQ(h.take_events(), std::vector<std::string>{"outbox-updated"});
  {
    auto g = h.store.lock();
    EXPECT_EQ(
        *g->query_scalar<std::int64_t>("SELECT answered FROM messages WHERE id=?1", {reply_to}), 1);
    EXPECT_EQ(
        *g->query_scalar<std::int64_t>("SELECT answered_at FROM messages WHERE id=?1", {reply_to}),
        5);
  }
  // The clock now equals the waiting row's send_at exactly, which is enough to make it due.
  h.now += 1;
  h.cycle();
  ASSERT_EQ(h.sent.size(), 3u);
  EXPECT_EQ(h.sent[2].to, "later@example.com");
}

// A crash during one send must leave the rest of the due rows pending, not sending (which the
// next start turns into failed).
TEST(OutboxStep, OnlyTheRowBeingSentIsClaimed) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  const std::vector<std::int64_t> rows = {h.outbox(acc, "a@example.com", h.now - 2),
                                          h.outbox(acc, "b@example.com", h.now - 1),
                                          h.outbox(acc, "c@example.com", h.now)};
  std::vector<std::vector<std::string>> seen;  // each row's status during each send
  // Replaces the recording sender, so h.sent stays empty here. status() takes the store lock in
  // the middle of a send, so the cycle must not be holding it while it waits for the sender.
  h.steps.send = [&](AccountRecord, SendInput) -> rt::Task<Result<void>> {
    std::vector<std::string> now;
    for (auto id : rows) now.push_back(h.status(id) ? h.status(id)->first : "gone");
    seen.push_back(std::move(now));
    co_return Result<void>{};
  };
  h.cycle();
  // One line per send: a row is claimed just before its own send and deleted before the next row
  // is claimed.
  const std::vector<std::vector<std::string>> want = {{"sending", "pending", "pending"},
                                                      {"gone", "sending", "pending"},
                                                      {"gone", "gone", "sending"}};
  EXPECT_EQ(seen, want);
}

// Three rows fail at different stages: the server's refusal, attachments that do not parse, and an
// account that does not exist. Each keeps its row with the reason, and none stops the rows after
// it.
TEST(OutboxStep, FailuresStayFailedAndEmitNothing) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  const auto refused = h.outbox(acc, "refuse@example.com", h.now);
  const auto broken = h.outbox(acc, "ok@example.com", h.now, "{not json");
  // Without this, the foreign key could reject the row for account 999, which has no account
  // record.
  h.store.exec("PRAGMA foreign_keys=OFF");
  const auto orphan = h.outbox(999, "ok@example.com", h.now);
  h.cycle();
  EXPECT_EQ(h.status(refused),
            (std::pair<std::string, std::string>{"failed", "smtp error: RCPT failed: 550"}));
  EXPECT_EQ(h.status(broken),
            (std::pair<std::string, std::string>{"failed", "attachments could not be read"}));
  EXPECT_EQ(h.status(orphan), (std::pair<std::string, std::string>{
                                  "failed", "database error: Query returned no rows"}));
  ASSERT_EQ(h.sent.size(), 1u);  // only the refused one reached the sender
  EXPECT_TRUE(h.take_events().empty());
  // The clock has not moved and the rows are still due by send_at; only their failed status keeps
  // them from being sent again.
  h.cycle();
  EXPECT_EQ(h.sent.size(), 1u);  // never retried
}

// The stored JSON is parsed into attachment records before the sender sees it, while the content
// stays in base64.
TEST(OutboxStep, AttachmentsTravelParsed) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  h.outbox(acc, "a@example.com", h.now,
           R"([{"filename":"a.txt","mime":"text/plain","data_b64":"aGk="}])");
  h.cycle();
  ASSERT_EQ(h.sent.size(), 1u);
  ASSERT_EQ(h.sent[0].attachments.size(), 1u);
  EXPECT_EQ(h.sent[0].attachments[0].data_b64, "aGk=");
}

// The wake itself (the server told first) is held by the snooze wake's own tests; here, the
// cycle asks it at the clock's time and says so once when a snooze ended.
TEST(WorkerCycle, SnoozeWakeUpOnceAndNoAccounts) {
  WorkerHarness h;  // no accounts at all
  std::vector<std::int64_t> asked;
  // Captured by reference, so the test can change the step's answer between cycles.
  std::uint64_t ended = 0;
  h.steps.wake_snoozes = [&](std::int64_t now) -> rt::Task<Result<std::uint64_t>> {
    asked.push_back(now);
    co_return ended;
  };
  h.cycle();
  EXPECT_TRUE(h.take_events().empty());
  ended = 2;
  h.now += 60;
  h.cycle();
  EXPECT_EQ(h.take_events(), std::vector<std::string>{"inbox-updated"});
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1'800'000'000, 1'800'000'060}));
  // A failed wake counts as nothing ended: no event goes out, and the error does not escape the
  // cycle.
  h.steps.wake_snoozes = [](std::int64_t) -> rt::Task<Result<std::uint64_t>> {
    co_return AppError::imap("unreachable");
  };
  h.cycle();
  EXPECT_TRUE(h.take_events().empty());
}

TEST(WorkerCycle, InboxHookAndEventsAtMostOncePerCycle) {
  WorkerHarness h;
  const auto a1 = h.store.add_account("a@example.com");
  const auto a2 = h.store.add_account("b@example.com");
  std::vector<std::int64_t> synced;
  // The first account fails and the second brings three messages; the failure must not keep the
  // second from being synchronised.
  h.steps.sync_inbox = [&](std::int64_t id) -> rt::Task<Result<FolderSync>> {
    synced.push_back(id);
    if (id == a1) co_return AppError::imap("unreachable");
    co_return FolderSync{3, 0};
  };
  h.steps.wake_snoozes = [](std::int64_t) -> rt::Task<Result<std::uint64_t>> {
    co_return std::uint64_t{1};
  };
  h.outbox(a1, "x@example.com", h.now);
  h.outbox(a2, "y@example.com", h.now);
  h.cycle();
  EXPECT_EQ(synced, (std::vector<std::int64_t>{a1, a2}));
  // New mail and an ended snooze share one inbox-updated, and two sends share one outbox-updated.
  // The outbox is worked through even for the account whose synchronisation failed.
  EXPECT_EQ(h.take_events(), (std::vector<std::string>{"inbox-updated", "outbox-updated"}));
}

// The copies a send of this cycle could not file wait for the next one; outreach's sends too.
TEST(WorkerCycle, WaitingSentCopiesAreFiledBetweenTheOutboxAndOutreach) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  h.outbox(acc, "x@example.com", h.now);
  std::vector<std::string> steps;
  // A copy of the original sender, captured by value below. Calling h.steps.send from inside its
  // own replacement would recurse without end.
  auto send = h.steps.send;
  h.steps.send = [&, send](AccountRecord a, SendInput in) {
    steps.push_back("outbox");
    return send(std::move(a), std::move(in));
  };
  h.steps.file_sent_copies = [&](std::vector<InboxSyncOutcome>) -> rt::Task<void> {
    steps.push_back("sent copies");
    co_return;
  };
  h.steps.outreach = [&]() -> rt::Task<void> {
    steps.push_back("outreach");
    co_return;
  };
  h.cycle();
  h.cycle();
  // The second cycle has no due mail, so outbox appears once, while filing and outreach run in
  // both cycles.
  EXPECT_EQ(steps, (std::vector<std::string>{"outbox", "sent copies", "outreach", "sent copies",
                                             "outreach"}));
  // Only the presence of the default step is checked; it is not called.
  EXPECT_TRUE(default_worker_steps(h.ctx).file_sent_copies) << "the program's worker files them";
}

// Each round that synchronised an account says how each went, whether or not mail arrived:
// the page's status follows the latest synchronisation, the background's included; the
// lists are read again only when something changed.
TEST(WorkerCycle, InboxRoundTellsEachAccountsOutcome) {
  WorkerHarness h;
  const auto a1 = h.store.add_account("a@example.com");
  const auto a2 = h.store.add_account("b@example.com");
  struct Case {
    const char* name;
    Result<FolderSync> first, second;
    std::uint64_t woke;
    std::string payload;
  };
  const auto id = [](std::int64_t n) { return std::to_string(n); };
  const auto inbox_of = [&id](std::int64_t n) {
    // Begins with a comma and closes the object, since it is appended right after the accounts
    // array. Payloads are compared as text, so the order of keys counts too.
    return R"(,"folders":[{"account_id":)" + id(n) + R"(,"folder":"INBOX","gone":false}]})";
  };
  const std::string both_ok = R"({"account_id":)" + id(a1) +
                              R"(,"ok":true,"count":0,"error":""},{"account_id":)" + id(a2) +
                              R"(,"ok":true,"count":0,"error":""}])";
  // Only the first number of FolderSync appears as count; removed rows and changed marks show
  // through changed and folders alone. A woken snooze sets changed but names no folder, so {0, 2}
  // lists INBOX while woke = 1 leaves folders empty.
  const std::vector<Case> cases = {
      {"one server down, the other with new mail", AppError::imap("Connection refused"),
       FolderSync{3, 0}, 0,
       R"({"changed":true,"accounts":[{"account_id":)" + id(a1) +
           R"(,"ok":false,"count":0,"error":"imap error: Connection refused"},{"account_id":)" +
           id(a2) + R"(,"ok":true,"count":3,"error":""}])" + inbox_of(a2)},
      {"both back, nothing new", FolderSync{}, FolderSync{}, 0,
       R"({"changed":false,"accounts":[)" + both_ok + R"(,"folders":[]})"},
      {"nothing new but a snooze woke", FolderSync{}, FolderSync{}, 1,
       R"({"changed":true,"accounts":[)" + both_ok + R"(,"folders":[]})"},
      // Mail moved or deleted by another client leaves the lists too.
      {"nothing new but rows removed", FolderSync{}, FolderSync{0, 2}, 0,
       R"({"changed":true,"accounts":[)" + both_ok + inbox_of(a2)},
      // A message read or starred on another device is drawn again.
      {"only a mark changed", FolderSync{0, 0, 1}, FolderSync{}, 0,
       R"({"changed":true,"accounts":[)" + both_ok + inbox_of(a1)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Holds k by reference, so both steps are assigned anew for each case before its cycle runs.
    h.steps.sync_inbox = [&](std::int64_t acc) -> rt::Task<Result<FolderSync>> {
      co_return acc == a1 ? k.first : k.second;
    };
    h.steps.wake_snoozes = [&](std::int64_t) -> rt::Task<Result<std::uint64_t>> {
      co_return k.woke;
    };
    h.cycle();
    EXPECT_EQ(h.take_events(), std::vector<std::string>{"inbox-updated"});
    // Empties the recorded payloads, so the next case sees only its own.
    EXPECT_EQ(std::exchange(h.inbox, {}), std::vector<std::string>{k.payload});
  }
}

TEST(WorkerCycle, PoisonedLockSkipsEveryStep) {
  WorkerHarness h;
  const auto acc = h.store.add_account();
  const auto row = h.outbox(acc, "x@example.com", h.now);
  try {
    // The exception unwinds while the guard is alive, which leaves the lock poisoned for later
    // users.
    auto g = h.store.db()->lock();
    throw std::runtime_error("dies holding the lock");
  } catch (const std::runtime_error&) {
  }
  // The queued row is due, so an empty sent list shows that the outbox step was skipped and not
  // merely idle. The cycle must also return normally instead of passing on the lock's failure.
  h.cycle();
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.take_events().empty());
  (void)row;
}

}  // namespace
}  // namespace qd
