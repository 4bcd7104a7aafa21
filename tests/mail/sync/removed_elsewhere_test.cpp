// Mail another client moved or deleted: every synchronisation of a folder (the inbox round,
// an opened folder, Sent, deep sync) removes the rows the server no longer lists, with what
// was kept for them; a listing that failed or fell short removes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "mail/account/imap_session.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/server_search.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using test::FakeImap;
using test::mail;
using test::run_task;

constexpr const char* kSideTables[] = {"snoozed", "todo_hidden", "auto_drafts", "email_class",
                                       "followups"};

// What the user made here for a message: a snooze, a to-do mark, a prepared draft, a price
// verdict, a follow-up and its vector.
void keep_side_records(test::SyncHarness& h, std::int64_t account, const std::string& folder,
                       std::int64_t uid) {
  for (const char* table : kSideTables) {
    const std::string extra = std::string(table) == "snoozed" ? ", until_ts" : "";
    h.store.exec(std::string("INSERT INTO ") + table + " (account_id, folder, uid" + extra +
                     ") VALUES (?1, ?2, ?3" + (extra.empty() ? "" : ", 9") + ")",
                 {account, folder, uid});
  }
  h.store.exec(
      "INSERT INTO message_vectors (message_id, embedding) SELECT id, x'00000000' FROM messages "
      "WHERE account_id=?1 AND folder=?2 AND uid=?3",
      {account, folder, uid});
}

std::int64_t side_records(test::SyncHarness& h, const std::string& folder, std::int64_t uid) {
  std::int64_t n = 0;
  for (const char* table : kSideTables) {
    n += h.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE folder=?1 AND uid=?2",
                 {folder, uid});
  }
  return n;
}

std::string uids(test::SyncHarness& h, const std::string& folder) {
  return h.text(
      "SELECT coalesce(group_concat(uid), '') FROM (SELECT uid FROM messages WHERE folder=?1 ORDER "
      "BY uid)",
      {folder});
}

std::int64_t server_count(const test::Dovecot& dv, const test::MailUser& u,
                          const std::string& folder) {
  std::string out;
  dv.doveadm({"-f", "flow", "mailbox", "status", "-u", u.address, "messages", folder}, &out);
  const auto eq = out.find('=');
  return eq == std::string::npos ? -1 : std::stoll(out.substr(eq + 1));
}

// An account on the fake server whose inbox rows are UIDs 1, 2, 3 and 7.
std::int64_t fake_account_holding_1_2_3_7(test::SyncHarness& h, const FakeImap& server) {
  const auto id = h.fake_account(server.port());
  for (std::int64_t uid : {1, 2, 3, 7}) {
    h.store.exec("INSERT INTO messages (account_id, folder, uid) VALUES (?1, 'INBOX', ?2)",
                 {id, uid});
  }
  return id;
}

TEST(RemovedElsewhere, AMoveAndAnExpungeLeaveTheInboxWithWhatWasKeptForThem) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(dv->save(u, "INBOX", mail("a@example.com", "mail " + std::to_string(i))));
  ASSERT_TRUE(run_task(sync_folder("INBOX", id, 300, h.ctx)).ok());
  h.take_events();
  for (std::int64_t uid : {1, 2, 4}) keep_side_records(h, id, "INBOX", uid);
  ASSERT_EQ(h.count("SELECT COUNT(*) FROM message_vectors"), 3);

  // On a phone: 2 filed in Archive, 4 deleted for good.
  ASSERT_EQ(dv->doveadm({"move", "-u", u.address, "Archive", "mailbox", "INBOX", "uid", "2"}), 0);
  ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid", "4"}), 0);

  auto run = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->fresh, 0u);
  EXPECT_EQ(run->removed, 2u);
  EXPECT_EQ(uids(h, "INBOX"), "1,3,5");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"),
            server_count(*dv, u, "INBOX"));
  EXPECT_EQ(side_records(h, "INBOX", 1), 5);  // the kept message keeps everything
  EXPECT_EQ(side_records(h, "INBOX", 2), 0);
  EXPECT_EQ(side_records(h, "INBOX", 4), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM message_vectors"), 1);
  // No news; the lists are drawn again without the rows.
  const auto events = h.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first + " " + events[0].second.dump(),
            R"(inbox-updated {"changed":true,"accounts":[],"folders":[{"account_id":)" +
                std::to_string(id) + R"(,"folder":"INBOX","gone":false}]})");

  // The moved message shows where it went, as a message of its own: nothing made for it in
  // the inbox came along under another key.
  ASSERT_TRUE(run_task(sync_folder("Archive", id, 300, h.ctx)).ok());
  EXPECT_EQ(h.text("SELECT subject FROM messages WHERE folder='Archive'"), "mail 2");
  EXPECT_EQ(side_records(h, "Archive", 1), 0);

  // A new message later takes a higher UID; a second run removes nothing more.
  ASSERT_TRUE(dv->save(u, "INBOX", mail("b@example.com", "mail 6")));
  auto again = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->fresh, 1u);
  EXPECT_EQ(again->removed, 0u);
  EXPECT_EQ(uids(h, "INBOX"), "1,3,5,6");
  EXPECT_EQ(side_records(h, "INBOX", 6), 0);

  // One message deleted and one come: the count is as it was, the message is still found gone.
  ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid", "3"}), 0);
  ASSERT_TRUE(dv->save(u, "INBOX", mail("b@example.com", "mail 7")));
  auto swapped = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(swapped.ok());
  EXPECT_EQ(swapped->removed, 1u);
  EXPECT_EQ(uids(h, "INBOX"), "1,5,6,7");
}

// Sent (with the program's stand-ins for copies it could not file yet), a folder of the
// tree, and deep synchronisation: each removes what its folder no longer holds.
TEST(RemovedElsewhere, SentTheFolderTreeAndDeepSyncRemoveWhatIsGone) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(dv->save(u, "Sent", mail("me@example.com", "sent " + std::to_string(i))));
    ASSERT_TRUE(dv->save(u, "INBOX", mail("a@example.com", "in " + std::to_string(i))));
  }
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Projects/Q4"}), 0);
  ASSERT_TRUE(dv->save(u, "Projects/Q4", mail("c@example.com", "q4 one")));
  ASSERT_TRUE(dv->save(u, "Projects/Q4", mail("c@example.com", "q4 two")));
  ASSERT_TRUE(run_task(sync_sent(h.ctx, id)).ok());
  ASSERT_TRUE(run_task(sync_folder("Projects/Q4", id, 300, h.ctx)).ok());
  ASSERT_TRUE(run_task(deep_sync(h.ctx)).ok());
  // A copy waiting to be filed stands in SENT under a negative UID.
  h.store.exec(
      "INSERT INTO messages (account_id, folder, uid, message_id, subject) VALUES (?1, 'SENT', "
      "-3, '<waiting@example.com>', 'waiting')",
      {id});

  for (const char* folder : {"Sent", "INBOX", "Projects/Q4"}) {
    ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", folder, "uid", "2"}), 0);
  }
  ASSERT_TRUE(run_task(sync_sent(h.ctx, id)).ok());
  EXPECT_EQ(uids(h, "SENT"), "-3,1,3,4");
  ASSERT_TRUE(run_task(sync_folder("Projects/Q4", id, 300, h.ctx)).ok());
  EXPECT_EQ(uids(h, "Projects/Q4"), "1");
  ASSERT_TRUE(run_task(deep_sync(h.ctx)).ok());
  EXPECT_EQ(uids(h, "INBOX"), "1,3,4");
  ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "Sent", "uid", "3"}), 0);
  ASSERT_TRUE(run_task(deep_sync(h.ctx)).ok());
  EXPECT_EQ(uids(h, "SENT"), "-3,1,4");
}

// A server whose listing is refused, cut short, malformed or lost leaves every row; a whole
// one (the last case) removes the row of the message it does not hold.
TEST(RemovedElsewhere, AFailedOrPartialListingRemovesNothing) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  struct Case {
    const char* name;
    std::string search;  // the answer to UID SEARCH before the tagged status; "" for none
    std::string status;  // "OK", "NO", or "" to close the connection instead
    const char* left;
  };
  const std::vector<Case> cases = {
      {"refused", "", "NO", "1,2,3,7"},
      {"two of the three messages", "* SEARCH 1 3\r\n", "OK", "1,2,3,7"},
      {"no answer", "", "OK", "1,2,3,7"},
      {"malformed", "* SEARCH 1 2 x\r\n", "OK", "1,2,3,7"},
      {"connection lost", "* SEARCH 1 2 3\r\n", "", "1,2,3,7"},
      {"whole", "* SEARCH 1 2 3\r\n", "OK", "1,2,3"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeImap server(cert, key, [&k](const FakeImap::Command& c) -> std::string {
      if (c.verb == "SELECT") {
        return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 10] n\r\n" + c.tag +
               " OK [READ-WRITE] done\r\n";
      }
      if (c.verb != "UID SEARCH") return "";  // an empty page
      if (k.status.empty()) return k.search + FakeImap::kClose;
      return k.search + c.tag + " " + k.status + " done\r\n";
    });
    test::SyncHarness h;
    const auto id = fake_account_holding_1_2_3_7(h, server);
    auto run = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
    ASSERT_TRUE(run.ok()) << run.error().text;  // the page itself was read
    EXPECT_EQ(uids(h, "INBOX"), k.left);
  }
}

// A folder whose UIDVALIDITY, count and UIDNEXT are those of its last whole listing lost and
// gained nothing since: the listing is not asked again. Any change of the three asks it.
TEST(RemovedElsewhere, TheListingIsAskedAgainOnlyWhenTheFolderChanged) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  struct Folder {
    int validity, exists, uid_next;
    std::string listed;
  } now{7, 3, 10, "1 2 3"};
  int searches = 0;
  FakeImap server(cert, key, [&now, &searches](const FakeImap::Command& c) -> std::string {
    if (c.verb == "SELECT") {
      return "* " + std::to_string(now.exists) + " EXISTS\r\n* OK [UIDVALIDITY " +
             std::to_string(now.validity) + "] v\r\n* OK [UIDNEXT " + std::to_string(now.uid_next) +
             "] n\r\n" + c.tag + " OK [READ-WRITE] done\r\n";
    }
    if (c.verb != "UID SEARCH") return "";  // an empty page
    ++searches;
    return "* SEARCH " + now.listed + "\r\n" + c.tag + " OK done\r\n";
  });
  test::SyncHarness h;
  const auto id = fake_account_holding_1_2_3_7(h, server);
  struct Step {
    const char* name;
    Folder server;
    int listings;
    const char* left;
  };
  const std::vector<Step> steps = {
      {"first", {7, 3, 10, "1 2 3"}, 1, "1,2,3"},
      {"unchanged", {7, 3, 10, "1 2 3"}, 0, "1,2,3"},
      {"one gone", {7, 2, 10, "1 3"}, 1, "1,3"},
      {"unchanged again", {7, 2, 10, "1 3"}, 0, "1,3"},
      {"one gone, one come", {7, 2, 11, "1 10"}, 1, "1"},
      {"another UIDVALIDITY", {8, 2, 11, "1 10"}, 1, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    now = step.server;
    searches = 0;
    auto run = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(searches, step.listings);
    EXPECT_EQ(uids(h, "INBOX"), step.left);
  }

  // Rows written from a read older than the last listing (a server search's hits): the next
  // synchronisation lists the folder again and takes away the one it no longer holds.
  h.store.exec("INSERT INTO messages (account_id, folder, uid) VALUES (?1, 'INBOX', 4)", {id});
  searches = 0;
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
  EXPECT_EQ(searches, 0);  // the store alone does not say it
  {
    auto g = h.store.lock();
    ASSERT_TRUE(forget_listing(g.conn(), id, "INBOX").ok());
  }
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(uids(h, "INBOX"), "");
}

// Rows written from a read older than the folder's last listing (a server search's hit, a
// deep sync's page) of a message deleted elsewhere since: the next synchronisation lists the
// folder again and the row leaves, though the folder's count and UIDNEXT are as listed.
TEST(RemovedElsewhere, ARowFromAnOlderReadLeavesAtTheNextSync) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  struct Server {
    int exists = 2;
    std::string listed = "1 3";
    int refusing_listings_on = -1;  // a connection whose listings are refused
    int deep_connection = -1;
  };
  const auto envelope_of = [](int uid) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"s" + std::to_string(uid) +
           "\" NIL NIL NIL NIL NIL NIL NIL \"<" + std::to_string(uid) + "@x>\"))\r\n";
  };
  struct Case {
    const char* name;
    // Writes a row of UID 2 from a read that saw it, with a listing of the folder that no
    // longer holds it (another synchronisation's) in between.
    std::function<void(test::SyncHarness&, std::int64_t, Server&)> write;
  };
  const Case cases[] = {
      {"a server search hit",
       [](test::SyncHarness& h, std::int64_t id, Server&) {
         ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
         // The search runs on the account's cached session: one of this server only.
         drop_imap_session(id);
         auto found = run_task(search_server(h.ctx, "harbour"));
         drop_imap_session(id);
         ASSERT_TRUE(found.ok()) << found.error().text;
       }},
      {"a deep sync page",
       [](test::SyncHarness& h, std::int64_t id, Server& now) {
         now = Server{3, "1 2 3"};
         DeepSyncOptions opt;
         bool listed_elsewhere = false;
         opt.on_page_read = [&] {
           if (listed_elsewhere) return;
           listed_elsewhere = true;
           // Deleted now; another synchronisation lists the folder before the page is written,
           // and this run's own closing listing fails.
           now.exists = 2;
           now.listed = "1 3";
           now.refusing_listings_on = now.deep_connection;
           ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
         };
         auto deep = run_task(deep_sync(h.ctx, opt));
         ASSERT_TRUE(deep.ok()) << deep.error().text;
         EXPECT_TRUE(listed_elsewhere);
         now.refusing_listings_on = -1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server now;
    FakeImap server(cert, key, [&now, &envelope_of](const FakeImap::Command& cmd) -> std::string {
      const std::string ok = cmd.tag + " OK done\r\n";
      if (cmd.verb == "SELECT") {
        return "* " + std::to_string(now.exists) +
               " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 10] n\r\n" + cmd.tag +
               " OK [READ-WRITE] done\r\n";
      }
      if (cmd.verb == "UID SEARCH" && cmd.line.find("TEXT") != std::string::npos)
        return "* SEARCH 2\r\n" + ok;  // read before the message was deleted
      if (cmd.verb == "UID SEARCH") {
        if (cmd.connection == now.refusing_listings_on) return cmd.tag + " NO busy\r\n";
        return "* SEARCH " + now.listed + "\r\n" + ok;
      }
      if (cmd.verb == "UID FETCH") {
        if (cmd.line.find(" 1:3 ") != std::string::npos) {
          now.deep_connection = cmd.connection;
          return envelope_of(1) + envelope_of(2) + envelope_of(3) + ok;
        }
        if (cmd.line.find(" 2 ") != std::string::npos) return envelope_of(2) + ok;
      }
      return "";  // an empty page
    });
    test::SyncHarness h;
    const auto id = fake_account_holding_1_2_3_7(h, server);
    h.store.exec("DELETE FROM messages WHERE uid IN (2, 7)");
    c.write(h, id, now);
    ASSERT_EQ(uids(h, "INBOX"), "1,2,3");
    ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
    EXPECT_EQ(uids(h, "INBOX"), "1,3");
  }
}

}  // namespace
}  // namespace qd
