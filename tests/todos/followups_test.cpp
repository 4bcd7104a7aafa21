#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>

#include "support/mail_store.hpp"
#include "todos/followups.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

constexpr std::int64_t kDay = 86400;

std::int64_t store_now(MailStore& store) {
  auto g = store.lock();
  return *g->query_scalar<std::int64_t>("SELECT CAST(strftime('%s','now') AS INTEGER)");
}

// An answered inbox message; times relative to the store's clock, a minute off every bound.
struct FollowupCase {
  const char* name;
  std::int64_t answered_ago;
  bool listed_by_default;   // days absent: 15 days
  bool listed_for_one_day;  // days 0, -3 and 1
  std::function<void(MailStore&, std::int64_t id, const std::string& from, std::int64_t now)>
      setup = nullptr;
  bool answered_at_null = false;
};

TEST(Followups, AgeNewerMailAndFollowupRows) {
  MailStore store;
  store.add_account("me@example.com");
  const auto other_account = store.add_account("me2@example.com");
  const std::int64_t now = store_now(store);
  const std::int64_t old = 20 * kDay;
  auto key_of = [](MailStore& s, std::int64_t id) {
    auto g = s.lock();
    return *g->query_row("SELECT account_id, folder, uid FROM messages WHERE id=?1", {id},
                         [](const sql::Row& r) -> Result<MessageKey> {
                           return MessageKey{*r.get<std::int64_t>(0), *r.get<std::string>(1),
                                             *r.get<std::int64_t>(2)};
                         });
  };
  const std::vector<FollowupCase> cases = {
      {"a minute short of a day", kDay - 60, false, false},
      {"a minute past a day", kDay + 60, false, true},
      {"a minute short of 15 days", 15 * kDay - 60, false, true},
      {"a minute past 15 days", 15 * kDay + 60, true, true},
      {"a minute short of 180 days", 180 * kDay - 60, true, true},
      {"a minute past 180 days", 180 * kDay + 60, false, false},
      {"no answered_at: the message's date", old, true, true, nullptr, true},
      {"newer inbox mail, same account", old, false, false,
       [](MailStore& s, std::int64_t, const std::string& from, std::int64_t n) {
         s.add({.from_addr = from, .date_ts = n - kDay, .seen = true});
       }},
      {"newer inbox mail, other account", old, true, true,
       [other_account](MailStore& s, std::int64_t, const std::string& from, std::int64_t n) {
         s.add({.account_id = other_account, .from_addr = from, .date_ts = n - kDay});
       }},
      {"newer inbox mail, other letter case", old, true, true,
       [](MailStore& s, std::int64_t, const std::string& from, std::int64_t n) {
         std::string upper = from;
         for (auto& ch : upper)
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         s.add({.from_addr = upper, .date_ts = n - kDay});
       }},
      {"newer mail in another folder", old, true, true,
       [](MailStore& s, std::int64_t, const std::string& from, std::int64_t n) {
         s.add({.folder = "Archive", .from_addr = from, .date_ts = n - kDay});
       }},
      {"snoozed to the past", old, true, true,
       [&](MailStore& s, std::int64_t id, const std::string&, std::int64_t n) {
         const auto k = key_of(s, id);
         auto g = s.lock();
         ASSERT_TRUE(snooze_followup(g.conn(), k, n - 60).ok());
       }},
      {"snoozed to the future", old, false, false,
       [&](MailStore& s, std::int64_t id, const std::string&, std::int64_t n) {
         const auto k = key_of(s, id);
         auto g = s.lock();
         ASSERT_TRUE(snooze_followup(g.conn(), k, n + 3600).ok());
       }},
      {"dismissed", old, false, false,
       [&](MailStore& s, std::int64_t id, const std::string&, std::int64_t n) {
         const auto k = key_of(s, id);
         auto g = s.lock();
         ASSERT_TRUE(snooze_followup(g.conn(), k, n - 60).ok());
         ASSERT_TRUE(dismiss_followup(g.conn(), k).ok());
       }},
      {"dismissed, then snoozed to the past", old, true, true,
       [&](MailStore& s, std::int64_t id, const std::string&, std::int64_t n) {
         const auto k = key_of(s, id);
         auto g = s.lock();
         ASSERT_TRUE(dismiss_followup(g.conn(), k).ok());
         ASSERT_TRUE(snooze_followup(g.conn(), k, n - 60).ok());
       }},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& tc = cases[i];
    const std::string from = "sender" + std::to_string(i) + "@x.com";
    const std::int64_t answered_at = now - tc.answered_ago;
    // Received an hour before the answer, except without answered_at where the date rules.
    const std::int64_t date = tc.answered_at_null ? answered_at : answered_at - 3600;
    const auto id = store.add({.from_addr = from, .date_ts = date, .seen = true});
    store.exec("UPDATE messages SET answered=1, answered_at=?2 WHERE id=?1",
               {id, tc.answered_at_null ? sql::Value(nullptr) : sql::Value(answered_at)});
    if (tc.setup) tc.setup(store, id, from, now);
    ids.push_back(id);
  }
  // Not answered, or without a sender: never.
  store.add({.from_addr = "plain@x.com", .date_ts = now - old, .seen = true});
  const auto no_sender = store.add({.from_addr = "", .date_ts = now - old});
  store.exec("UPDATE messages SET answered=1 WHERE id=?1", {no_sender});

  auto listed = [&](std::optional<std::int64_t> days) {
    auto g = store.lock();
    auto got = list_followups(g.conn(), days, std::nullopt);
    EXPECT_TRUE(got.ok()) << got.error().text;
    std::set<std::int64_t> out;
    for (const auto& m : *got) out.insert(m.id);
    return out;
  };
  const auto by_default = listed(std::nullopt);
  const auto zero = listed(0);
  const auto negative = listed(-3);
  const auto one = listed(1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(by_default.count(ids[i]) == 1, cases[i].listed_by_default);
    EXPECT_EQ(one.count(ids[i]) == 1, cases[i].listed_for_one_day);
  }
  EXPECT_EQ(zero, one);
  EXPECT_EQ(negative, one);

  // Most recently answered first, and the limit.
  auto g = store.lock();
  auto ordered = list_followups(g.conn(), 1, 2);
  ASSERT_TRUE(ordered.ok());
  ASSERT_EQ(ordered->size(), 2u);
  EXPECT_EQ((*ordered)[0].id, ids[1]);
  EXPECT_EQ((*ordered)[1].id, ids[2]);
}

}  // namespace
}  // namespace qd
