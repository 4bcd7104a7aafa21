/*
 * Snoozes messages in a test store and checks that list_snoozed answers them by wake time, filled
 * in with the subject and sender of the stored message.
 */
#include "messages/snoozes.hpp"

#include <gtest/gtest.h>

#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

TEST(Snoozes, UpsertOrderAndMissingMessage) {
  MailStore store;
  store.add_account();
  store.add({.uid = 1, .subject = "Hello", .from_name = "Ann", .from_addr = "ann@x.com"});
  store.add({.uid = 2, .subject = "Plain", .from_name = "", .from_addr = "bob@x.com"});
  auto g = store.lock();
  auto& c = g.conn();
  ASSERT_TRUE(snooze_message(c, {1, "INBOX", 1}, "<first>", 500).ok());
  // The same account, folder and uid keep one row: the time moves from 500 to 300, while the
  // message id stays "<first>".
  ASSERT_TRUE(snooze_message(c, {1, "INBOX", 1}, "<second>", 300).ok());  // time moves
  ASSERT_TRUE(snooze_message(c, {1, "INBOX", 2}, std::nullopt, 400).ok());
  ASSERT_TRUE(snooze_message(c, {1, "INBOX", 77}, std::nullopt, 100).ok());  // no such message

  auto list = list_snoozed(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  // Wake times order the list: 100, 300, 400. A snooze without a stored message is still listed,
  // with empty texts.
  EXPECT_EQ((*list)[0].uid, 77);
  EXPECT_EQ((*list)[0].subject, "");
  EXPECT_EQ((*list)[0].from_name, "");
  EXPECT_EQ((*list)[1].uid, 1);
  EXPECT_EQ((*list)[1].until_ts, 300);
  // An empty sender name falls back to the address.
  EXPECT_EQ((*list)[2].from_name, "bob@x.com");
  EXPECT_EQ(rec::write_record_list(std::vector{(*list)[1]}).dump(),
            R"([{"id":)" + std::to_string((*list)[1].id) +
                R"(,"account_id":1,"folder":"INBOX","uid":1,"until_ts":300,"subject":"Hello",)"
                R"("from_name":"Ann"}])");
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT message_id FROM snoozed WHERE uid=1"), "<first>");
}

}  // namespace
}  // namespace qd
