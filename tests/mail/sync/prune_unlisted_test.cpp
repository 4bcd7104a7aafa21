// What a whole listing removes from the store: every stored server UID below the listing's end
// that it does not hold, whether the folder lost a few messages (a seek per gap) or many (one
// read of every row), and never a stand-in (negative UID) nor a UID that came after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/sync/folder_state.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

std::string stored_uids(test::MailStore& s) {
  auto g = s.lock();
  auto r = g->query_scalar<std::string>(
      "SELECT COALESCE(group_concat(uid), '') FROM (SELECT uid FROM messages WHERE "
      "folder='INBOX' ORDER BY uid)");
  return r.ok() ? *r : r.error().text;
}

TEST(PruneUnlisted, RemovesWhatTheListingLeavesOutWhateverItsNumberOfGaps) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stored;
    imap::UidListing listing;
    std::uint64_t removed;
  };
  // 1..700 stored, the listing holding only the even ones: 350 gaps, past the seeks' bound.
  std::vector<std::int64_t> many(700);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = std::int64_t(i) + 1;
  imap::UidListing evens{7, 701, {}};
  for (std::uint32_t u = 2; u <= 700; u += 2) evens.ranges.push_back({u, u});

  const Case cases[] = {
      {"one gap", {1, 2, 3, 4, 5, 6}, {7, 7, {{1, 2}, {4, 6}}}, 1},
      {"gone below the first run and after the last", {1, 2, 3, 4, 5, 6}, {7, 7, {{2, 4}}}, 3},
      {"a stand-in and a UID past UIDNEXT stay", {-3, 1, 2, 9}, {7, 3, {{1, 1}}}, 1},
      {"nothing gone", {1, 2, 3}, {7, 4, {{1, 3}}}, 0},
      {"many gaps", many, evens, 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MailStore s;
    s.exec("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x.org')");
    s.exec(
        "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES (1, "
        "'INBOX', 'INBOX', 7)");
    for (auto uid : c.stored) {
      s.exec(
          "INSERT INTO messages (account_id, folder, uid, from_addr) VALUES (1, 'INBOX', ?1, "
          "'b@x.org')",
          {uid});
    }
    std::vector<std::int64_t> want;
    const std::int64_t end = std::max<std::int64_t>(c.listing.uid_next, c.listing.highest() + 1);
    for (auto uid : c.stored) {
      if (uid < 1 || uid >= end || c.listing.contains(std::uint32_t(uid))) want.push_back(uid);
    }
    std::string want_text;
    for (auto uid : want) want_text += (want_text.empty() ? "" : ",") + std::to_string(uid);

    const auto removed = [&] {
      auto g = s.lock();
      return prune_unlisted(g.conn(), 1, "INBOX", c.listing);
    }();
    ASSERT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(stored_uids(s), want_text);
  }
}

TEST(PruneUnlisted, AnotherUidValidityRemovesNothing) {
  test::MailStore s;
  s.exec("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x.org')");
  s.exec(
      "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES (1, 'INBOX', "
      "'INBOX', 7)");
  s.exec(
      "INSERT INTO messages (account_id, folder, uid, from_addr) VALUES (1, 'INBOX', 1, "
      "'b@x.org'), (1, 'INBOX', 2, 'b@x.org')");
  const auto removed = [&] {
    auto g = s.lock();
    return prune_unlisted(g.conn(), 1, "INBOX", {8, 3, {{2, 2}}});
  }();
  ASSERT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(stored_uids(s), "1,2");
}

}  // namespace
}  // namespace qd
