// Sent and spam copies and deep synchronisation against Dovecot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "mail/account/imap_session.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/message_ops.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using test::FakeImap;
using test::mail;

TEST(SentSpamSync, SentGrowsUnderItsKey) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save(u, "Sent", mail("me@example.com", "sent one")));
  ASSERT_TRUE(dv->save(u, "Sent", mail("me@example.com", "sent two")));
  h.store.exec("INSERT INTO messages (account_id, folder, uid, subject) VALUES (?1,'SENT',99,'x')",
               {id});
  for (int run = 0; run < 2; ++run) {
    auto n = test::run_task(sync_sent(h.ctx, id));
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n, 2u);  // headers read, not rows added
  }
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='SENT'"), 3);
  // The first run's two rows are said once; the second changed nothing.
  const auto events = h.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["folders"].dump(),
            R"([{"account_id":)" + std::to_string(id) + R"(,"folder":"SENT","gone":false}])");
  // Read and starred elsewhere: both marks arrive.
  ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Seen \\Flagged", "mailbox", "Sent",
                         "uid", "1"}),
            0);
  ASSERT_TRUE(test::run_task(sync_sent(h.ctx, id)).ok());
  EXPECT_EQ(h.count("SELECT seen * 10 + flagged FROM messages WHERE folder='SENT' AND uid=1"), 11);

  ASSERT_TRUE(keyring_set_password(*h.ctx.credentials, u.address, "wrong").ok());
  auto refused = test::run_task(sync_sent(h.ctx, id));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app_error_display(refused.error()).rfind("imap error: ", 0), 0u);
}

TEST(SentSpamSync, SpamMirrorsThePageAndIgnoresServerFailures) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  // Empty on the server: stored rows stay, the reply is 0.
  h.store.exec("INSERT INTO messages (account_id, folder, uid, subject) VALUES (?1,'SPAM',42,'x')",
               {id});
  auto empty = test::run_task(sync_spam(h.ctx, id));
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='SPAM'"), 1);

  for (const char* s : {"s1", "s2", "s3"})
    ASSERT_TRUE(dv->save(u, "Junk", mail("x@example.com", s)));
  auto n = test::run_task(sync_spam(h.ctx, id));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='SPAM'"), 3);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='SPAM' AND uid=42"), 0);

  // Moved out of spam elsewhere: its row goes at the next run.
  ASSERT_EQ(dv->doveadm({"move", "-u", u.address, "INBOX", "mailbox", "Junk", "uid", "2"}), 0);
  ASSERT_TRUE(test::run_task(sync_spam(h.ctx, id)).ok());
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE folder='SPAM' "
                   "ORDER BY uid)"),
            "1,3");

  ASSERT_TRUE(keyring_set_password(*h.ctx.credentials, u.address, "wrong").ok());
  auto refused = test::run_task(sync_spam(h.ctx, id));
  ASSERT_TRUE(refused.ok()) << refused.error().text;
  EXPECT_EQ(*refused, 0u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='SPAM'"), 2);
}

// Every mark another client sets on a Sent or spam mail reaches the store at the next run,
// inside the page and beyond it: by CONDSTORE on Dovecot, and where a server lacks it by the
// flags of every stored UID (the view opened, ↻).
TEST(SentSpamSync, EveryMarkSetElsewhereArrives) {
  QD_REQUIRE_DOVECOT(dv);
  struct Case {
    const char* name;
    const char* remote;
    std::uint32_t page;
    rt::Task<Result<FolderSync>> (*run)(TaskContext, std::int64_t, ImapLimits, MarksRead);
    const char* key;
  };
  const std::vector<Case> cases = {
      {"Sent", "Sent", kSentPage, &sync_sent_run, "SENT"},
      {"Spam", "Junk", kSpamPage, &sync_spam_run, "SPAM"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto u = dv->new_user();
    test::SyncHarness h;
    const auto id = h.account(*dv, u);
    std::vector<std::string> mails;
    for (int i = 0; i < 100; ++i) mails.push_back(mail("x@example.com", "m" + std::to_string(i)));
    ASSERT_TRUE(dv->save_all(u, k.remote, mails));
    ASSERT_TRUE(test::run_task(k.run(h.ctx, id, {}, MarksRead::Always)).ok());
    const auto stored = h.count("SELECT MIN(uid) FROM messages WHERE folder=?1", {k.key});
    const std::string low = std::to_string(stored), high = "99";
    // Ten more arrive, so that the oldest stored row leaves the Sent page; on a phone a star on
    // it, and a star, an answer and a read mark on one inside the page.
    mails.resize(10);
    ASSERT_TRUE(dv->save_all(u, k.remote, mails));
    ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Flagged", "mailbox", k.remote, "uid",
                           low + "," + high}),
              0);
    ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Answered \\Seen", "mailbox",
                           k.remote, "uid", high}),
              0);
    h.take_events();
    auto run = test::run_task(k.run(h.ctx, id, {}, MarksRead::WithCondstore));
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(run->fresh, 10u);
    EXPECT_EQ(run->marks, 2u);
    EXPECT_EQ(h.text("SELECT group_concat(uid || ':' || seen || flagged || answered) FROM "
                     "(SELECT * FROM messages WHERE folder=?1 AND seen + flagged + answered > 0 "
                     "ORDER BY uid)",
                     {k.key}),
              low + ":010,99:111");
    const auto events = h.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["folders"].dump(), R"([{"account_id":)" + std::to_string(id) +
                                                      R"(,"folder":")" + k.key +
                                                      R"(","gone":false}])");
  }
}

std::vector<std::string> progress_of(const std::vector<std::pair<std::string, OJson>>& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events) out.push_back(name + " " + payload.dump());
  return out;
}

TEST(DeepSync, NoAccounts) {
  test::SyncHarness h;
  auto n = test::run_task(deep_sync(h.ctx));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(
      progress_of(h.take_events()),
      (std::vector<std::string>{R"(deep-sync-progress {"done":true})",
                                R"(inbox-updated {"changed":true,"accounts":[],"folders":[]})"}));
}

TEST(DeepSync, PagesFoldersAndRefusedLogin) {
  QD_REQUIRE_DOVECOT(dv);
  auto a = dv->new_user();
  auto b = dv->new_user();
  auto c = dv->new_user();
  test::SyncHarness h;
  const auto ida = h.account(*dv, a, "A");
  h.account(*dv, b, "B", "wrong password");
  const auto idc = h.account(*dv, c, "C");
  // With pages of 2: A's inbox is exactly two pages, its Sent one short page; C's inbox
  // is two pages and one, its Sent empty.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dv->save(a, "INBOX", mail("x@example.com", "a")));
  ASSERT_TRUE(dv->save(a, "Sent", mail("me@example.com", "sent")));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(dv->save(c, "INBOX", mail("x@example.com", "c")));
  // A row the server will report read.
  h.store.exec(
      "INSERT INTO messages (account_id, folder, uid, subject, snippet, seen) VALUES "
      "(?1,'INBOX',1,'kept','kept',0)",
      {ida});
  ASSERT_EQ(
      dv->doveadm({"flags", "add", "-u", a.address, "\\Seen", "mailbox", "INBOX", "uid", "1"}), 0);

  DeepSyncOptions opt;
  opt.page_size = 2;
  std::vector<std::chrono::steady_clock::duration> holds;
  opt.on_lock_hold = [&](auto d) { holds.push_back(d); };
  // B's folders could not be read: the others are stored, and the answer says so.
  auto n = test::run_task(deep_sync(h.ctx, opt));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(app_error_display(n.error()),
            "10 messages mirrored, but Inbox and Sent of B could not be read: B's mail server "
            "refused the sign-in (Authentication failed.)");
  // A store transaction per page, or per pages that waited together: A's inbox 2 and Sent 1,
  // C's inbox 3 and its empty Sent 1 (its UIDVALIDITY) at most, one per folder at least; B
  // has none.
  EXPECT_GE(holds.size(), 4u);
  EXPECT_LE(holds.size(), 2u + 1u + 3u + 1u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='INBOX'", {ida}),
            4);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='SENT'", {ida}),
            1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1", {idc}), 5);
  EXPECT_EQ(h.text("SELECT subject || snippet || seen FROM messages WHERE account_id=?1 AND "
                   "folder='INBOX' AND uid=1",
                   {ida}),
            "keptkept1");
  EXPECT_EQ(progress_of(h.take_events()),
            (std::vector<std::string>{
                R"(deep-sync-progress {"account":"A","index":1,"total":3,"folder":"Inbox"})",
                R"(deep-sync-progress {"account":"A","index":1,"total":3,"folder":"Sent"})",
                R"(deep-sync-progress {"account":"B","index":2,"total":3,"folder":"Inbox"})",
                R"(deep-sync-progress {"account":"B","index":2,"total":3,"folder":"Sent"})",
                R"(deep-sync-progress {"account":"C","index":3,"total":3,"folder":"Inbox"})",
                R"(deep-sync-progress {"account":"C","index":3,"total":3,"folder":"Sent"})",
                R"(deep-sync-progress {"done":true})",
                R"(inbox-updated {"changed":true,"accounts":[],"folders":[]})",
            }));

  // The page limit caps a folder: at most two pages of two.
  opt.max_pages = 2;
  opt.on_lock_hold = nullptr;
  h.store.exec("DELETE FROM messages");
  h.store.exec("DELETE FROM accounts WHERE name='B'");
  auto capped = test::run_task(deep_sync(h.ctx, opt));
  ASSERT_TRUE(capped.ok()) << capped.error().text;
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE account_id=?1 "
                   "AND folder='INBOX' ORDER BY uid)",
                   {idc}),
            "2,3,4,5");
}

// The UIDs a folder holds on the server, ascending and comma-separated.
std::string server_uids(const test::Dovecot& dv, const test::MailUser& u,
                        const std::string& folder) {
  std::istringstream lines(dv.fetch(u, "uid", folder));
  std::vector<long> uids;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("uid: ", 0) == 0) uids.push_back(std::stol(line.substr(5)));
  }
  std::sort(uids.begin(), uids.end());
  std::string out;
  for (long uid : uids) out += (out.empty() ? "" : ",") + std::to_string(uid);
  return out;
}

// Another client expunges mail already read, moves older mail out and other mail in while the
// pages are read: the messages whose numbers the expunge moved are not skipped, what came is
// fetched, and the inbox ends stored exactly as the server holds it.
TEST(DeepSync, AnotherClientsExpungesAndMovesLeaveNoMessageUnstored) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  std::vector<std::string> inbox, elsewhere;
  for (int i = 0; i < 600; ++i) inbox.push_back(mail("x@example.com", "in " + std::to_string(i)));
  for (int i = 0; i < 20; ++i)
    elsewhere.push_back(mail("y@example.com", "elsewhere " + std::to_string(i)));
  ASSERT_TRUE(dv->save_all(u, "INBOX", inbox));
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Elsewhere"}), 0);
  ASSERT_TRUE(dv->save_all(u, "Elsewhere", elsewhere));

  DeepSyncOptions opt;
  opt.page_size = 50;
  int pages = 0;
  opt.on_page_read = [&] {
    if (++pages > 4 || pages % 2) return;  // after the second page and the fourth
    const int k = pages / 2 - 1;
    const auto range = [](int lo, int hi) { return std::to_string(lo) + ":" + std::to_string(hi); };
    // Gone among the pages already read (the messages after them move up), and older ones
    // moved out before their page is read.
    EXPECT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid",
                           k == 0 ? range(561, 570) : range(411, 420)}),
              0);
    EXPECT_EQ(dv->doveadm({"move", "-u", u.address, "Elsewhere", "mailbox", "INBOX", "uid",
                           range(11 + 20 * k, 20 + 20 * k)}),
              0);
    EXPECT_EQ(dv->doveadm({"move", "-u", u.address, "INBOX", "mailbox", "Elsewhere", "uid",
                           range(1 + 5 * k, 5 + 5 * k)}),
              0);
  };
  auto n = test::run_task(deep_sync(h.ctx, opt));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_GT(pages, 4);
  const std::string held = server_uids(*dv, u, "INBOX");
  EXPECT_EQ(std::count(held.begin(), held.end(), ','), 600 - 40 + 10 - 1);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE account_id=?1 "
                   "AND folder='INBOX' ORDER BY uid)",
                   {id}),
            held);
}

// A server whose answer leaves out a message it lists: the rest is stored, and the run says
// which message it could not read rather than answering complete.
TEST(DeepSync, AMessageTheServerListsButNeverGivesIsNamed) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  FakeImap server(cert, key, [](const FakeImap::Command& c) -> std::string {
    // INBOX and Trash listed, 3 messages selected (UIDs 1 to 3); UID 2 is never answered.
    if (c.verb != "FETCH" && c.verb != "UID FETCH") return "";
    std::string out;
    for (int seq : {1, 3}) {
      const std::string n = std::to_string(seq);
      out += "* " + n + " FETCH (UID " + n +
             " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"s" + n +
             "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
    }
    return out + c.tag + " OK done\r\n";
  });
  test::SyncHarness h;
  h.fake_account(server.port(), "Lone", "l@example.test");

  auto n = test::run_task(deep_sync(h.ctx));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(app_error_display(n.error()),
            "2 messages mirrored, but 1 that the server holds could not be read: "
            "Inbox of Lone (UID 2)");
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages ORDER BY uid)"), "1,3");
}

// A server without any Sent folder (Dovecot always makes one): the inbox is mirrored, the
// Sent step only skipped.
TEST(DeepSync, AccountWithoutSentFolder) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  FakeImap server(cert, key, [](const FakeImap::Command& c) -> std::string {
    // INBOX and Trash listed, 3 messages selected.
    if (c.verb != "FETCH" && c.verb != "UID FETCH") return "";
    std::string out;
    for (int seq = 1; seq <= 3; ++seq) {
      const std::string n = std::to_string(seq);
      out += "* " + n + " FETCH (UID " + n +
             " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"s" + n +
             "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
    }
    return out + c.tag + " OK done\r\n";
  });
  test::SyncHarness h;
  h.fake_account(server.port(), "Lone", "l@example.test");

  auto n = test::run_task(deep_sync(h.ctx));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(h.text("SELECT group_concat(folder || subject) FROM (SELECT * FROM messages ORDER "
                   "BY uid)"),
            "INBOXs1,INBOXs2,INBOXs3");
  EXPECT_EQ(progress_of(h.take_events()),
            (std::vector<std::string>{
                R"(deep-sync-progress {"account":"Lone","index":1,"total":1,"folder":"Inbox"})",
                R"(deep-sync-progress {"account":"Lone","index":1,"total":1,"folder":"Sent"})",
                R"(deep-sync-progress {"done":true})",
                R"(inbox-updated {"changed":true,"accounts":[],"folders":[]})",
            }));
}

// An empty inbox and no Sent folder: the run did all there was to do, a success of 0. A real
// failure with nothing stored stays the answer.
TEST(DeepSync, EmptyInboxWithoutSentFolderIsASuccess) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  const auto empty_inbox = [](const FakeImap::Command& c) -> std::string {
    if (c.verb == "SELECT" || c.verb == "EXAMINE")
      return "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 1] n\r\n" + c.tag +
             " OK [READ-WRITE] done\r\n";
    if (c.verb == "FETCH" || c.verb == "UID FETCH") return c.tag + " OK done\r\n";
    return "";  // INBOX and Trash listed
  };
  struct Case {
    const char* name;
    FakeImap::Handler handler;
    bool ok;
  };
  const Case cases[] = {
      {"empty inbox, no Sent folder", empty_inbox, true},
      {"empty inbox, the listing refused",
       [&](const FakeImap::Command& c) -> std::string {
         if (c.verb == "LIST") return c.tag + " NO [SERVERBUG] cannot list\r\n";
         return empty_inbox(c);
       },
       false},
  };
  for (const auto& c : cases) {
    FakeImap server(cert, key, c.handler);
    test::SyncHarness h;
    h.fake_account(server.port(), "Lone", "l@example.test");
    auto n = test::run_task(deep_sync(h.ctx));
    if (c.ok) {
      ASSERT_TRUE(n.ok()) << c.name << ": " << n.error().text;
      EXPECT_EQ(*n, 0u) << c.name;
    } else {
      ASSERT_FALSE(n.ok()) << c.name;
      EXPECT_EQ(app_error_display(n.error()),
                "0 messages mirrored, but Sent of Lone could not be read: cannot list")
          << c.name;
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages"), 0) << c.name;
  }
}

// An inbox and a Sent folder on a server that fails one of them or takes one connection at
// a time (a mail server's limit per user): what could be read is stored, and a folder that
// could not be is named with its account and the reason, never answered as done.
TEST(DeepSync, AFolderThatCannotBeReadIsNamedAndTheOtherStored) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // Answers a command, or "" for what the folders answer: INBOX with UIDs 1 to 3, Sent with
  // 1 and 2.
  using Twist = std::function<std::string(const FakeImap::Command&, const std::string& folder,
                                          int signed_in)>;
  struct Case {
    const char* name;
    Twist twist;
    std::string inbox, sent;  // the UIDs stored
    std::string said;         // empty: a success
  };
  const auto refuse = [](const char* verb, const char* folder, std::string answer) -> Twist {
    return [=](const FakeImap::Command& c, const std::string& selected, int) -> std::string {
      const bool selecting = c.verb == "SELECT" || c.verb == "EXAMINE";
      if (c.verb == verb &&
          (selecting ? c.line.find(folder) != std::string::npos : selected == folder))
        return c.tag + answer;
      return "";
    };
  };
  const Case cases[] = {
      {"the inbox refused",
       refuse("SELECT", "INBOX", " NO [UNAVAILABLE] Inbox is locked (0.001 + 0.000 secs).\r\n"), "",
       "1,2", "2 messages mirrored, but Inbox of Lone could not be read: Inbox is locked"},
      {"the connection dropped on the inbox's pages",
       [](const FakeImap::Command& c, const std::string& folder, int) -> std::string {
         return c.verb == "UID FETCH" && folder == "INBOX" ? FakeImap::kClose : "";
       },
       "", "1,2",
       "2 messages mirrored, but Inbox of Lone could not be read: connection to the server lost"},
      {"the Sent folder refused", refuse("SELECT", "Sent", " NO Permission denied\r\n"), "1,2,3",
       "", "3 messages mirrored, but Sent of Lone could not be read: Permission denied"},
      {"one connection at a time",
       [](const FakeImap::Command& c, const std::string&, int signed_in) -> std::string {
         if (c.verb == "LOGIN" && signed_in > 0)
           return "* BYE Maximum number of connections from user+IP exceeded\r\n" +
                  FakeImap::kClose;
         return "";
       },
       "1,2,3", "1,2", ""},
      {"every sign-in refused",
       [](const FakeImap::Command& c, const std::string&, int) -> std::string {
         return c.verb == "LOGIN" ? c.tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"
                                  : "";
       },
       "", "",
       "0 messages mirrored, but Inbox and Sent of Lone could not be read: Lone's mail server "
       "refused the sign-in (Authentication failed.)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::mutex m;
    std::map<int, std::string> selected;  // by connection
    int signed_in = 0;
    FakeImap server(cert, key, [&](const FakeImap::Command& c) -> std::string {
      std::lock_guard g(m);
      std::string& folder = selected[c.connection];
      const std::string answer = k.twist(c, folder, signed_in);
      if (!answer.empty()) return answer;
      const std::string ok = c.tag + " OK done\r\n";
      const int held = folder == "Sent" ? 2 : 3;
      if (c.verb == "LOGIN") ++signed_in;
      if (c.verb == "LOGOUT") --signed_in;
      if (c.verb == "LIST") {
        return "* LIST () \"/\" INBOX\r\n* LIST (\\Sent) \"/\" Sent\r\n" + ok;
      }
      if (c.verb == "SELECT" || c.verb == "EXAMINE") {
        folder = c.line.find("Sent") != std::string::npos ? "Sent" : "INBOX";
        const int n = folder == "Sent" ? 2 : 3;
        return "* " + std::to_string(n) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT " +
               std::to_string(n + 1) + "] n\r\n" + ok;
      }
      if (c.verb == "UID SEARCH")
        return std::string("* SEARCH 1 2") + (held == 3 ? " 3" : "") + "\r\n" + ok;
      if (c.verb == "UID FETCH") {
        std::string out;
        for (int uid = 1; uid <= held; ++uid) {
          const std::string u = std::to_string(uid);
          out += "* " + u + " FETCH (UID " + u +
                 " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"" + folder + u +
                 "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
        }
        return out + ok;
      }
      return "";
    });
    test::SyncHarness h;
    h.fake_account(server.port(), "Lone", "l@example.test");
    auto n = test::run_task(deep_sync(h.ctx));
    if (k.said.empty()) {
      ASSERT_TRUE(n.ok()) << n.error().text;
      EXPECT_EQ(*n, 5u);
    } else {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(app_error_display(n.error()), k.said);
    }
    for (const auto& [key_name, uids] : {std::pair{"INBOX", k.inbox}, std::pair{"SENT", k.sent}}) {
      EXPECT_EQ(h.text("SELECT coalesce(group_concat(uid), '') FROM (SELECT uid FROM messages "
                       "WHERE folder=?1 ORDER BY uid)",
                       {std::string(key_name)}),
                uids)
          << key_name;
    }
  }
}

// Dovecot limited to one connection per user: the two folders are read one after the other
// and everything is stored.
TEST(DeepSync, AServerAllowingOneConnectionGetsBothFoldersStored) {
  QD_REQUIRE_DOVECOT(dv);
  std::string why;
  auto one = test::Dovecot::with_settings(
      *dv, "protocol imap {\n  mail_max_userip_connections = 1\n}\n", &why);
  if (!one) QD_MISSING_TOOL("Dovecot: " << why);
  // The limit holds: a second connection of the same user is refused while one is open.
  {
    auto other = one->new_user();
    imap::ConnectParams p{one->host(), one->port(), other.address, other.password, {}};
    auto first = test::run_task(imap::Client::connect(p));
    ASSERT_TRUE(first.ok()) << first.error().text;
    auto second = test::run_task(imap::Client::connect(p));
    bool refused = !second.ok();
    if (!refused) {
      auto list = test::run_task((*second)->list_folders());
      refused = !list.ok();
    }
    EXPECT_TRUE(refused);
    test::run_task((*first)->logout());
  }
  auto u = one->new_user();
  test::SyncHarness h;
  const auto id = h.account(*one, u);
  std::vector<std::string> inbox, sent;
  for (int i = 0; i < 300; ++i) inbox.push_back(mail("x@example.com", "in " + std::to_string(i)));
  for (int i = 0; i < 40; ++i) sent.push_back(mail("me@example.com", "out " + std::to_string(i)));
  ASSERT_TRUE(one->save_all(u, "INBOX", inbox));
  ASSERT_TRUE(one->save_all(u, "Sent", sent));
  DeepSyncOptions opt;
  opt.page_size = 50;
  auto n = test::run_task(deep_sync(h.ctx, opt));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 340u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='INBOX'", {id}),
            300);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='SENT'", {id}),
            40);
}

// The user archives a stored message while the page that holds it, and mail the store lacks,
// is on its way: the archived message does not come back, and the rest of the page is stored.
TEST(DeepSync, AnArchiveDuringAPageIsNotBroughtBack) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  std::vector<std::string> inbox;
  for (int i = 0; i < 200; ++i) inbox.push_back(mail("x@example.com", "in " + std::to_string(i)));
  ASSERT_TRUE(dv->save_all(u, "INBOX", inbox));
  ASSERT_TRUE(test::run_task(sync_folder_run("INBOX", id, 60, h.ctx)).ok());  // 141 to 200
  const MailOps ops{h.ctx.db, h.ctx.credentials, {}};
  DeepSyncOptions opt;
  opt.page_size = 50;
  int pages = 0;
  opt.on_page_read = [&] {
    // The second page (101 to 150) is read, not written yet.
    if (++pages == 2) {
      auto archived = test::run_task(archive_message(ops, id, "INBOX", 145));
      EXPECT_TRUE(archived.ok()) << archived.error().text;
    }
  };
  auto n = test::run_task(deep_sync(h.ctx, opt));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_GE(pages, 2);
  EXPECT_EQ(server_uids(*dv, u, "Archive"), "1");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX' AND uid=145"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 199);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE "
                   "folder='INBOX' ORDER BY uid)"),
            server_uids(*dv, u, "INBOX"));
  drop_imap_session(id);  // the archive's, for the next test's account of this id
}

}  // namespace
}  // namespace qd
