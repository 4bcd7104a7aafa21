#include "platform/task_context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/credentials.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

// A task started from the app works with the app's store, clock and credential store, and
// its events reach the page through whatever sink the app has when they are emitted.
TEST(TaskContext, TakenFromTheAppAndEmittingThroughIt) {
  test::MailStore store;
  App app;
  app.manage(store.db());
  app.clock = Clock::fixed(1'700'000'000);
  app.credentials = make_memory_store();
  const TaskContext ctx = task_context(app);
  EXPECT_EQ(ctx.db, store.db());
  EXPECT_EQ(ctx.clock.now_unix(), 1'700'000'000);
  EXPECT_EQ(ctx.credentials, app.credentials);

  emit_quietly(ctx, "inbox-updated");  // no page yet: dropped
  std::vector<std::pair<std::string, OJson>> seen;
  app.emit_fn = [&](const std::string& name, OJson payload) {
    seen.emplace_back(name, std::move(payload));
  };
  emit_quietly(ctx, "new-mail", OJson{{"count", 2}});
  emit_quietly(ctx, "inbox-updated");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "new-mail");
  EXPECT_EQ(seen[0].second, (OJson{{"count", 2}}));
  EXPECT_EQ(seen[1].first, "inbox-updated");
  EXPECT_TRUE(seen[1].second.is_null());
}

// A page that is gone (its sink throws) or was never there does not stop the task, and a
// context without a store says so instead of failing later.
TEST(TaskContext, ASinkThatFailsOrIsMissingIsIgnoredAndAMissingStoreIsAnError) {
  TaskContext ctx;
  EXPECT_NO_THROW(emit_quietly(ctx, "inbox-updated"));
  int calls = 0;
  ctx.emit = [&](const std::string&, OJson) {
    ++calls;
    throw std::runtime_error("page gone");
  };
  EXPECT_NO_THROW(emit_quietly(ctx, "search-progress", OJson{{"done", true}}));
  EXPECT_EQ(calls, 1);

  auto none = context_store(ctx);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "store not registered");
  test::MailStore store;
  ctx.db = store.db();
  auto some = context_store(ctx);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, store.db());
}

}  // namespace
}  // namespace qd
