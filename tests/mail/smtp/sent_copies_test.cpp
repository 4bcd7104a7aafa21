// The waiting Sent copies in the store alone: when a failed copy is tried again, when it is
// given up, how far the table grows, and the stand-in that shows a waiting copy in SENT until
// the server's copy arrives.
#include "mail/smtp/sent_copies.hpp"

#include <gtest/gtest.h>

#include "mail/mime/mime_builder.hpp"
#include "mail/sync/envelope_record.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using std::chrono::seconds;

// A fixed time passed to each call, so waits and ages are exact and independent of the clock.
constexpr std::int64_t kSentAt = 1'800'000'000;

std::string raw_mail(const std::string& subject) {
  SendInput in;
  in.to = "Bob Lind <bob@example.com>";
  in.subject = subject;
  in.body = "Body of " + subject;
  return build_mime_message({"Me", "me@example.com"}, in).value();
}

// A store with one account and short helpers to keep a copy, fail it and count what is left.
struct CopyStore {
  CopyStore() { account = store.add_account(); }
  std::int64_t keep(const std::string& subject, std::int64_t at = kSentAt) {
    return keep_sent_copy(*store.db(), account, raw_mail(subject), at).value();
  }
  // Reports one refused try under the default retry settings; at is the time of that failure, from
  // which the next try and the copy's age are reckoned.
  void fail(std::int64_t id, std::int64_t at = kSentAt) {
    settle_sent_copy(*store.db(), id, AppError::imap("Connection refused"), at, SentCopyRetry{});
  }
  std::int64_t count(const std::string& sql) const {
    auto g = store.lock();
    return g->query_scalar<std::int64_t>(sql).value();
  }
  std::int64_t waiting() const { return count("SELECT COUNT(*) FROM sent_copies"); }
  std::int64_t stand_ins() const {
    return count("SELECT COUNT(*) FROM messages WHERE folder='SENT' AND uid < 0");
  }
  bool logged(const std::string& part) const {
    for (const auto& l : store.log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  test::MailStore store;
  std::int64_t account = 0;
};

// The wait is the first wait doubled for each try after the first, capped at the longest: the
// seventh gives 45 * 64 = 2880, the eighth would give 5760 and is held at 3600. Zero settings mean
// no wait at all.
TEST(SentCopies, RetryWaitsDoubleUpToTheLongest) {
  struct Case {
    SentCopyRetry retry;
    std::int64_t tries, wait;
  };
  const Case cases[] = {
      {{seconds(45), seconds(3600)}, 1, 45},    {{seconds(45), seconds(3600)}, 2, 90},
      {{seconds(45), seconds(3600)}, 7, 2880},  {{seconds(45), seconds(3600)}, 8, 3600},
      {{seconds(45), seconds(3600)}, 40, 3600}, {{seconds(0), seconds(0)}, 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sent_copy_retry_wait(c.retry, c.tries), c.wait) << c.tries;
}

TEST(SentCopies, AFailedCopyWaitsItsTurnAndIsGivenUpPastTheBounds) {
  {
    // However often a server that stays down refuses, the copy waits (hourly at most).
    SCOPED_TRACE("tries");
    CopyStore s;
    const auto id = s.keep("Refused for ever");
    // All failures carry the same time, so next_try_at ends at exactly one capped wait after
    // kSentAt.
    for (int i = 0; i < 200; ++i) s.fail(id);
    EXPECT_EQ(s.waiting(), 1);
    EXPECT_EQ(s.count("SELECT tries FROM sent_copies"), 200);
    EXPECT_EQ(s.count("SELECT next_try_at FROM sent_copies"), kSentAt + 3600);
    EXPECT_TRUE(s.logged("Connection refused"));
    EXPECT_FALSE(s.logged("gave up filing"));
    EXPECT_EQ(s.stand_ins(), 1) << "the message stays shown in SENT";
  }
  {
    SCOPED_TRACE("age");
    CopyStore s;
    const auto id = s.keep("Old");
    s.fail(id, kSentAt + kSentCopyMaxAge - 1);
    EXPECT_EQ(s.waiting(), 1);
    s.fail(id, kSentAt + kSentCopyMaxAge);
    EXPECT_EQ(s.waiting(), 0);
    EXPECT_TRUE(s.logged("sent copies: gave up filing"));
    EXPECT_EQ(s.stand_ins(), 1) << "the message stays shown in SENT";
  }
  {
    SCOPED_TRACE("a copy that landed");
    CopyStore s;
    const auto id = s.keep("Landed");
    settle_sent_copy(*s.store.db(), id, ok_void(), kSentAt, SentCopyRetry{});
    EXPECT_EQ(s.waiting(), 0);
    EXPECT_EQ(s.stand_ins(), 0);
    EXPECT_FALSE(s.logged("sent copies"));
  }
}

TEST(SentCopies, TheOldestGoWhenTheTableIsFull) {
  CopyStore s;
  const auto first = s.keep("Copy 0");
  const auto second = s.keep("Copy 1");
  // The bound is inclusive, so one copy more than the limit is stored and exactly one has to go.
  // All share the same time, so the one dropped is the one stored first.
  for (std::int64_t i = 2; i <= kSentCopyMaxRows; ++i) s.keep("Copy " + std::to_string(i));
  EXPECT_EQ(s.waiting(), kSentCopyMaxRows);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sent_copies WHERE id=" + std::to_string(first)), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sent_copies WHERE id=" + std::to_string(second)), 1);
  EXPECT_TRUE(s.logged("dropped the oldest"));
}

TEST(SentCopies, TheStandInIsShownOnceAndMakesWayForTheServersCopy) {
  CopyStore s;
  const std::string raw = raw_mail("Pallet figures");
  const std::string mid = sent_message_id(raw);
  ASSERT_EQ(mid.front(), '<');
  // Stored directly, not through keep, so that mid is certain to be the Message-ID of this very
  // copy.
  const auto id = keep_sent_copy(*s.store.db(), s.account, raw, kSentAt).value();
  EXPECT_EQ(s.stand_ins(), 0) << "none while the first try is under way";
  s.fail(id);
  s.fail(id);
  EXPECT_EQ(s.stand_ins(), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messages WHERE folder='SENT' AND subject='Pallet "
                    "figures' AND from_addr='me@example.com' AND seen=1 AND body_text LIKE "
                    "'%Body of Pallet figures%'"),
            1);

  // Plays the sync storing a header with the copy's Message-ID. The guard is released on return,
  // before the counting helpers take the lock again; a failed ASSERT leaves only this lambda.
  auto arrives = [&](std::int64_t account, const std::string& folder, std::int64_t uid) {
    HeaderRecord r;
    r.uid = uid;
    r.message_id = mid;
    r.subject = "Pallet figures";
    auto g = s.store.lock();
    ASSERT_TRUE(upsert_header(g.conn(), account, folder, r, FlagRefresh::SeenOnly).ok());
  };
  // The same Message-ID elsewhere leaves it.
  arrives(s.account, "INBOX", 7);
  // Same folder and Message-ID but another account, so the match must include the account as well.
  arrives(s.store.add_account("other@example.com"), "SENT", 7);
  EXPECT_EQ(s.stand_ins(), 1);
  // The server's copy in this account's SENT replaces it.
  arrives(s.account, "SENT", 12);
  EXPECT_EQ(s.stand_ins(), 0);
  // Limited to the first account, because the other account's SENT row from above is still there;
  // the one left is the server's copy.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messages WHERE account_id=1 AND folder='SENT'"), 1);
  // A further failed try does not bring it back beside the server's copy.
  s.fail(id);
  EXPECT_EQ(s.stand_ins(), 0);
}

}  // namespace
}  // namespace qd
