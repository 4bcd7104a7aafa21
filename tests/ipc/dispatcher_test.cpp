/*
 * Sends commands by name through a Dispatcher and checks the answers: which names are declined,
 * how arguments decode, when the store is locked and how failures are worded. The fixture creates
 * a store in a temporary directory, and a test hands it over with app_.manage() before it expects
 * store commands to work. Bodies are bound in the BodyRegistry callback while the Dispatcher is
 * constructed; call() then sends JSON text and blocks until the reply arrives. Counters that
 * bodies capture by reference are declared before the dispatcher, so that they outlive it.
 */
#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ipc/command_args.hpp"
#include "ipc/command_table.hpp"
#include "ipc/ipc_results.hpp"
#include "lib/debug_log.hpp"
#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd::ipc {
namespace {

using Json = nlohmann::json;

// Argument structs of the bodies these tests bind.
struct KeyValue {
  std::string key;
  std::string value;
  static constexpr auto args() {
    return std::tuple{arg("key", &KeyValue::key), arg("value", &KeyValue::value)};
  }
};
struct ListArgs {
  // An optional member accepts both a missing key and null and is then empty. folder has no such
  // fallback, so leaving it out is an error.
  std::optional<std::int64_t> account_id;
  std::string folder;
  std::optional<std::int64_t> limit;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &ListArgs::account_id), arg("folder", &ListArgs::folder),
                      arg("limit", &ListArgs::limit)};
  }
};
struct SyncArgs {
  std::int64_t account_id = 0;
  std::string folder;
  static constexpr auto args() {
    // The JSON key and the member name may differ; error texts name the JSON key, accountId, and
    // not account_id.
    return std::tuple{arg("accountId", &SyncArgs::account_id), arg("folder", &SyncArgs::folder)};
  }
};

// Calls a command and waits for its one answer (asynchronous ones answer from the run time).
struct Call {
  // False when the dispatcher declined the name; answer then keeps its default value.
  bool handled = false;
  Answer answer;
  // Replies counted up to the moment call() reads the counter; one that came later would not show
  // here.
  int replies = 0;
};

// Blocks on the future until the callback fills the promise. There is no time limit, so a command
// that is handled but never replies would hang the test.
Call call(Dispatcher& d, const std::string& name, const char* args = "{}") {
  // Promise and counter are shared with the callback, because an asynchronous command may still
  // hold the callback after this function has returned.
  auto done = std::make_shared<std::promise<Answer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  Call c;
  c.handled = d.invoke_handler(name, Payload(Json::parse(args)), [done, count](Answer a) {
    // fetch_add returns the count before the addition, so only the first reply sees 0 and sets the
    // promise. Setting it twice would throw and hide the real mistake; a second reply is just
    // counted.
    if (count->fetch_add(1) == 0) done->set_value(std::move(a));
  });
  // A declined name does not call back, so waiting for it would block for good.
  if (c.handled) c.answer = done->get_future().get();
  c.replies = count->load();
  return c;
}

// Gives a visible marker for a success, so that comparing with an expected error text fails
// clearly when the command went through.
std::string error_of(const Call& c) {
  return c.answer.ok ? "<ok>" : c.answer.error;
}

// ping has a real body once the application commands are built; until then it answers
// that it has none. Either way it answers without the store.
void expect_ping_answers(Dispatcher& d) {
  Call c = call(d, "ping");
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(c.handled);
  if (c.answer.ok)
    EXPECT_EQ(c.answer.value, "DuriDeda backend alive");
  else
    EXPECT_EQ(c.answer.error, "not implemented yet: ping");
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The store is opened but not registered with app_. Each test does that itself, which leaves
  // room to check an App that has none.
  void SetUp() override {
    auto db = setup_store(dir_.path() / "com.quordesk.app");
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // db_.
    ASSERT_TRUE(db.ok()) << db.error().text;
    db_ = *db;
    app_.data_dir = dir_.path() / "com.quordesk.app";
  }
  // Returns an empty string when the log cannot be opened, so searches for an expected text then
  // fail.
  std::string debug_log_text() {
    std::ifstream in(app_.data_dir / "durideda-debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Throws while the guard is alive. Unwinding destroys the guard, which marks the store as
  // poisoned, and the catch around that scope lets the test go on.
  void poison() {
    try {
      auto g = db_->lock();
      ASSERT_TRUE(g.ok());
      throw std::runtime_error("failure while holding the store");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(db_->poisoned());
  }

  test::TempDir dir_;
  // Takes its value from dir_ and so must be declared after it: members are built in the order of
  // declaration.
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  // The tests keep this handle beside the one given to app_, so they can lock or poison the store
  // from outside the dispatcher.
  std::shared_ptr<Db> db_;
  App app_;
};

// Names have to match exactly: another capital, a trailing space, an empty name and an unknown one
// are all declined by returning false.
TEST_F(DispatcherTest, DeclinedNamesLeaveTheReplyUnused) {
  app_.manage(db_);
  Dispatcher d(app_);
  for (const char* name : {"Notify", "notify ", "", "no_such_command"}) {
    int replies = 0;
    EXPECT_FALSE(d.invoke_handler(name, Payload(Json::object()), [&](Answer) { ++replies; }));
    EXPECT_EQ(replies, 0);
  }
  // A short name is quoted whole. The one below has 10 << 20, that is 10485760, characters, of
  // which 64 are kept before the ellipsis.
  EXPECT_EQ(not_found_text("Notify"), "Command Notify not found");
  // A name sent by the page is echoed by its beginning only.
  EXPECT_EQ(not_found_text(std::string(10 << 20, 'x')),
            "Command " + std::string(64, 'x') + "… not found");
}

// The store is looked up when a command runs, so building a dispatcher without one succeeds.
// list_messages is sent with no arguments at all, and still the missing store is what it reports.
TEST_F(DispatcherTest, StoreCommandsNeedTheRegisteredStore) {
  Dispatcher d(app_);  // nothing registered
  EXPECT_EQ(error_of(call(d, "list_accounts")),
            "state not managed for field `db` on command `list_accounts`. You must call "
            "`.manage()` before using this command");
  // The store handle is declared first, so it is reported before any argument.
  EXPECT_EQ(error_of(call(d, "list_messages")),
            "state not managed for field `db` on command `list_messages`. You must call "
            "`.manage()` before using this command");
  expect_ping_answers(d);
}

// The steps run in the order decode, lock, body. With a poisoned store, complete arguments get as
// far as the lock and fail there, while a missing one fails before it; ran stays 0 because the
// body comes last.
TEST_F(DispatcherTest, PoisonedStoreAnswersEveryStoreCommandButPingStillAnswers) {
  app_.manage(db_);
  int ran = 0;
  Dispatcher d(app_, [&](BodyRegistry& r) {
    r.sync<KeyValue>("set_setting", [&](Invocation& inv, const KeyValue& a) -> Result<OJson> {
      ++ran;
      QD_TRY(inv.conn().execute("INSERT INTO settings (key, value) VALUES (?1, ?2)",
                                {a.key, a.value}));
      return OJson(nullptr);
    });
  });
  poison();
  // The callback above does not bind these three, yet they give the same answer as set_setting,
  // which it does bind.
  for (const char* name : {"list_accounts", "db_health", "count_inbox_unread"})
    EXPECT_EQ(error_of(call(d, name)), "poisoned lock: another task failed inside") << name;
  EXPECT_EQ(error_of(call(d, "set_setting", R"({"key":"k","value":"v"})")),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(ran, 0);
  // Argument errors still come first: nothing is locked before every argument decodes.
  EXPECT_EQ(error_of(call(d, "set_setting", R"({"key":"k"})")),
            "invalid args `value` for command `set_setting`: command set_setting missing "
            "required key value");
  expect_ping_answers(d);
}

// The arguments of record_spam_feedback.
struct SpamFeedbackArgs {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  // The one member that may be left out: the accepted call in the next test has no messageId. A
  // value of the wrong type, such as 7, is still an error.
  std::optional<std::string> message_id;
  std::string from_addr;
  std::string subject;
  std::string verdict;
  static constexpr auto args() {
    using S = SpamFeedbackArgs;
    // Decoding follows the order of this tuple and ends at the first failure, so reordering the
    // entries changes which error is reported.
    return std::tuple{arg("accountId", &S::account_id),
                      arg("folder", &S::folder),
                      arg("uid", &S::uid),
                      arg("messageId", &S::message_id),
                      arg("fromAddr", &S::from_addr),
                      arg("subject", &S::subject),
                      arg("verdict", &S::verdict)};
  }
};

TEST_F(DispatcherTest, OnlyTheFirstFailingArgumentIsReportedAndNothingRuns) {
  app_.manage(db_);
  int ran = 0;
  Dispatcher d(app_, [&](BodyRegistry& r) {
    r.sync<SpamFeedbackArgs>("record_spam_feedback",
                             [&](Invocation&, const SpamFeedbackArgs&) -> Result<OJson> {
                               ++ran;
                               return OJson(nullptr);
                             });
  });
  struct Case {
    const char* args;
    const char* error;
  };
  // In the first case folder and uid both have the wrong type, and folder is named because it
  // comes earlier. In the second, 1.0 is refused although it is a whole number. In the third,
  // messageId is named although fromAddr, subject and verdict, which come later, are missing.
  const Case cases[] = {
      {R"({"accountId":1,"folder":5,"uid":"x","fromAddr":"a","subject":"s","verdict":"spam"})",
       "invalid args `folder` for command `record_spam_feedback`: invalid type: integer `5`, "
       "expected a string"},
      {R"({"accountId":1.0,"folder":5})",
       "invalid args `accountId` for command `record_spam_feedback`: invalid type: floating "
       "point `1.0`, expected i64"},
      {R"({"accountId":1,"folder":"INBOX","uid":2,"messageId":7})",
       "invalid args `messageId` for command `record_spam_feedback`: invalid type: integer `7`, "
       "expected a string"},
      {R"({"accountId":1,"folder":"INBOX","uid":2,"fromAddr":"a","subject":"s"})",
       "invalid args `verdict` for command `record_spam_feedback`: command record_spam_feedback "
       "missing required key verdict"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(d, "record_spam_feedback", c.args)), c.error);
  EXPECT_EQ(ran, 0);
  // Extra and misspelt keys are ignored.
  Call ok = call(d, "record_spam_feedback",
                 R"({"accountId":1,"folder":"INBOX","uid":2,"fromAddr":"a","subject":"s",
                     "verdict":"spam","AccountId":"x","extra":[1]})");
  EXPECT_TRUE(ok.answer.ok) << ok.answer.error;
  EXPECT_EQ(ran, 1);
}

TEST_F(DispatcherTest, SyncBodySeesDecodedArgumentsUnderTheLock) {
  app_.manage(db_);
  Dispatcher d(app_, [&](BodyRegistry& r) {
    r.sync<ListArgs>("list_messages", [](Invocation& inv, const ListArgs& a) -> Result<OJson> {
      // The dispatcher has taken the lock before the body starts and keeps the guard in the
      // invocation.
      EXPECT_TRUE(inv.guard.has_value());
      OJson out = OJson::object();
      // An empty optional is written as null, so a missing key and an explicit null look the same
      // in the answer.
      out["accountId"] = to_ipc_json(a.account_id);
      out["folder"] = a.folder;
      out["limit"] = to_ipc_json(a.limit);
      return out;
    });
  });
  struct Case {
    const char* args;
    const char* seen;
  };
  // Keys are case-sensitive: accountID is ignored and the account stays null. When a key is given
  // twice the last value wins, so folder A followed by B arrives as B.
  const Case cases[] = {
      {R"({"folder":"INBOX"})", R"({"accountId":null,"folder":"INBOX","limit":null})"},
      {R"({"folder":"INBOX","limit":null})", R"({"accountId":null,"folder":"INBOX","limit":null})"},
      {R"({"folder":"INBOX","accountID":3})",
       R"({"accountId":null,"folder":"INBOX","limit":null})"},
      {R"({"folder":"A","folder":"B","accountId":2,"limit":5})",
       R"({"accountId":2,"folder":"B","limit":5})"},
  };
  for (const auto& c : cases) {
    Call r = call(d, "list_messages", c.args);
    ASSERT_TRUE(r.answer.ok) << r.answer.error;
    EXPECT_EQ(r.answer.value.dump(), c.seen);
    EXPECT_EQ(r.replies, 1);
  }
  EXPECT_EQ(error_of(call(d, "list_messages")),
            "invalid args `folder` for command `list_messages`: command list_messages missing "
            "required key folder");
  // The lock was released after each command.
  EXPECT_TRUE(db_->lock().ok());
}

TEST_F(DispatcherTest, BodyErrorsAnswerTheirDisplayText) {
  app_.manage(db_);
  Dispatcher d(app_, [&](BodyRegistry& r) {
    // No setting has the key 'none', so the query fails and its error becomes the answer. The body
    // is bound without an argument struct, so the key sent with the call plays no part.
    r.sync("get_setting", [](Invocation& inv) -> Result<OJson> {
      return value_result_to_ipc(
          inv.conn().query_scalar<std::string>("SELECT value FROM settings WHERE key = 'none'"));
    });
  });
  EXPECT_EQ(error_of(call(d, "get_setting", R"({"key":"k"})")),
            "database error: Query returned no rows");
}

TEST_F(DispatcherTest, AsyncCommandsDecodeInTheirTaskAndAnswerOnce) {
  app_.manage(db_);
  // Atomic because the body runs in a task, which may be on another thread than the test.
  std::atomic<int> started{0};
  Dispatcher d(app_, [&](BodyRegistry& r) {
    r.async<SyncArgs>("sync_account",
                      [&](Invocation&, const SyncArgs& a) -> rt::Task<Result<OJson>> {
                        // Captures live in the lambda object and not in the coroutine frame; this
                        // one is used before the first suspension.
                        ++started;
                        co_await rt::sleep_for(std::chrono::milliseconds(1));
                        // The arguments are read through a reference after the suspension, so they
                        // have to live as long as the task does.
                        co_return OJson(a.folder + "#" + std::to_string(a.account_id));
                      });
  });
  Call ok = call(d, "sync_account", R"({"accountId":4,"folder":"INBOX"})");
  ASSERT_TRUE(ok.handled);
  EXPECT_EQ(ok.answer.value, "INBOX#4");
  EXPECT_EQ(started.load(), 1);

  // Bad arguments do not make the call declined: the error arrives as the answer. The count of 1
  // comes from the earlier call, so this body was not entered.
  Call bad = call(d, "sync_account", R"({"accountId":"4"})");
  EXPECT_EQ(error_of(bad),
            "invalid args `accountId` for command `sync_account`: invalid type: "
            "string \"4\", expected i64");
  EXPECT_EQ(started.load(), 1);
}

// An exception leaving a body is answered with a general text that names the command, while its
// own message goes to the debug log.
TEST_F(DispatcherTest, UnexpectedFailureInABodyIsLoggedAndAnswered) {
  app_.manage(db_);
  Dispatcher d(app_, [&](BodyRegistry& r) {
    r.async("deep_sync", [](Invocation&) -> rt::Task<Result<OJson>> {
      co_await rt::sleep_for(std::chrono::milliseconds(1));
      throw std::runtime_error("exploded in the task");
    });
    r.sync("db_health", [](Invocation&) -> Result<OJson> {
      throw std::runtime_error("exploded holding the store");
    });
  });
  EXPECT_EQ(error_of(call(d, "deep_sync")), "command deep_sync failed unexpectedly");
  // This has to be checked before db_health runs. The asynchronous body failed without holding the
  // store, so the store is still usable here.
  EXPECT_FALSE(db_->poisoned());

  EXPECT_EQ(error_of(call(d, "db_health")), "command db_health failed unexpectedly");
  // It failed while holding the store, which is poisoned from now on.
  EXPECT_TRUE(db_->poisoned());
  EXPECT_EQ(error_of(call(d, "list_accounts")), "poisoned lock: another task failed inside");

  const std::string log = debug_log_text();
  EXPECT_NE(log.find("PANIC: panicked at "), std::string::npos) << log;
  EXPECT_NE(log.find("exploded in the task"), std::string::npos);
  EXPECT_NE(log.find("exploded holding the store"), std::string::npos);
}

// Names and kinds are checked while the Dispatcher is constructed, so a wrong binding throws Panic
// there and not at the first call. No store is registered, as construction does not need one.
TEST_F(DispatcherTest, BindingAnUnknownNameOrTheWrongKindIsRefused) {
  const SyncBody sync_body = [](Invocation&) -> Result<OJson> { return OJson(nullptr); };
  EXPECT_THROW(Dispatcher(app_, [&](BodyRegistry& r) { r.sync("no_such", sync_body); }), Panic);
  EXPECT_THROW(Dispatcher(app_, [&](BodyRegistry& r) { r.sync("get_message", sync_body); }), Panic);
}

// create_list answers with the id of its new row. Three threads insert into the same table
// meanwhile, so an id read outside the lock of its insert could belong to a row of theirs. Each id
// answered must lead back to the name sent with it.
TEST_F(DispatcherTest, IdsOfCreatedRowsUnderConcurrentInserts) {
  app_.manage(db_);
  Dispatcher d(app_);

  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    // t is copied because the loop changes it while the thread is running.
    others.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // The guard lasts for one pass of the loop, which lets the create_list commands in between
        // two inserts.
        auto g = db_->lock();
        if (!g) return;
        (void)g->conn().execute("INSERT INTO contact_lists (name) VALUES (?1)",
                                {"other-" + std::to_string(t) + "-" + std::to_string(i)});
      }
    });
  }
  std::vector<std::pair<std::int64_t, std::string>> created;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "mine-" + std::to_string(i);
    // For i = 7 the text is {"name":"mine-7"}. The temporary string lives until the whole
    // statement ends, so the pointer is valid while call() parses it.
    Call c = call(d, "create_list", (R"({"name":")" + name + "\"}").c_str());
    ASSERT_TRUE(c.answer.ok) << c.answer.error;
    created.emplace_back(c.answer.value.get<std::int64_t>(), name);
  }
  // The flag must be set before joining, since the threads insert until they see it.
  stop = true;
  for (auto& t : others) t.join();

  auto g = db_->lock();
  ASSERT_TRUE(g.ok());
  for (const auto& [id, name] : created) {
    auto stored =
        g->conn().query_scalar<std::string>("SELECT name FROM contact_lists WHERE id = ?1", {id});
    ASSERT_TRUE(stored.ok()) << id;
    EXPECT_EQ(*stored, name);
  }
}

// Pins the JSON shapes: a pair is an array of two, a list of pairs an array of those, and both an
// empty optional and a success without a value are null. Text outside ASCII is written as it is
// and not escaped.
TEST(ResultEncoding, PairsAndLists) {
  std::vector<std::pair<std::int64_t, std::string>> pairs{{3, "a \u2014 b"}, {9, ""}};
  EXPECT_EQ(to_ipc_json(pairs).dump(), "[[3,\"a \u2014 b\"],[9,\"\"]]");
  EXPECT_EQ(to_ipc_json(std::pair<std::int64_t, std::int64_t>{12, 40}).dump(), "[12,40]");
  EXPECT_EQ(to_ipc_json(std::optional<std::int64_t>{}).dump(), "null");
  EXPECT_EQ(unit_result_to_ipc(Result<void>())->dump(), "null");
  // An error stays an error and is not turned into JSON; its prefix comes from app_error_display,
  // which makes "database error: x" of "x".
  auto err = value_result_to_ipc(Result<std::int64_t>(AppError::db("x")));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(app_error_display(err.error()), "database error: x");
}

}  // namespace
}  // namespace qd::ipc
