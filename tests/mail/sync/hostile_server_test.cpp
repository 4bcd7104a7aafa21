// Synchronisation against servers that misbehave on purpose: one hostile message between
// ordinary ones (nested too deep, a structure of 20,000 parts, an envelope too long), a flood
// of untagged responses, a trickle of one byte at a time.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "mail/account/account_record.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::FakeImap;
using test::run_task;

constexpr int kMessages = 7;

std::string envelope(int seq, const std::string& subject) {
  return "(\"Tue, 01 Dec 2026 10:00:00 +0000\" \"" + subject +
         "\" ((\"Ann\" NIL \"ann\" \"example.com\")) NIL NIL ((NIL NIL \"me\" \"example.com\")) "
         "NIL NIL NIL \"<" +
         std::to_string(seq) + "@example.com>\")";
}

const std::string kPlainPart = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 4 1)";

// A message forwarded as an attachment 60 times over: 120 levels of parentheses.
std::string deep_structure() {
  std::string s = kPlainPart;
  for (int i = 0; i < 60; ++i) {
    s = "(" + kPlainPart + "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100 " + envelope(0, "in") +
        " " + s + " 5) \"mixed\")";
  }
  return s;
}

// 20,000 attachments: a structure of about 2 MB on one line.
std::string wide_structure() {
  std::string s = "(";
  for (int i = 0; i < 20000; ++i) {
    s += "(\"application\" \"octet-stream\" (\"name\" \"f" + std::to_string(i) +
         ".bin\") NIL NIL \"base64\" 100 NIL (\"attachment\" (\"filename\" \"f" +
         std::to_string(i) + ".bin\")) NIL NIL)";
  }
  return s + " \"mixed\")";
}

// Messages 1, 2, 5 and 7 are ordinary; 3 nests too deep, 4 has 20,000 parts, 6 has a subject
// longer than a line may be. UIDs are 100 + the message number.
std::string fetch_response(int seq, bool with_envelope, bool with_structure) {
  std::string items = "UID " + std::to_string(100 + seq) +
                      " FLAGS (\\Seen) INTERNALDATE \"01-Dec-2026 10:00:00 +0000\" RFC822.SIZE 100";
  if (with_envelope) {
    items += " ENVELOPE " +
             envelope(seq, seq == 6 ? std::string(2 << 20, 's') : "subject " + std::to_string(seq));
  }
  if (with_structure) {
    items += " BODYSTRUCTURE " + (seq == 3   ? deep_structure()
                                  : seq == 4 ? wide_structure()
                                             : kPlainPart);
  }
  return "* " + std::to_string(seq) + " FETCH (" + items + ")\r\n";
}

// The message numbers of a set such as "3:4,6".
std::set<int> numbers(const std::string& set) {
  std::set<int> out;
  std::stringstream in(set);
  for (std::string part; std::getline(in, part, ',');) {
    const auto colon = part.find(':');
    const int lo = std::stoi(part.substr(0, colon));
    const int hi = colon == std::string::npos ? lo : std::stoi(part.substr(colon + 1));
    for (int n = lo; n <= hi; ++n) out.insert(n);
  }
  return out;
}

// The message numbers a FETCH names: by number, or by UID (100 + the number) for UID FETCH.
std::set<int> asked_numbers(const FakeImap::Command& c) {
  std::istringstream words(c.line);
  std::string tag, verb, set;
  words >> tag >> verb;
  if (c.verb == "UID FETCH") words >> verb;
  words >> set;
  std::set<int> asked = numbers(set);
  if (c.verb == "FETCH") return asked;
  std::set<int> out;
  for (int uid : asked) {
    if (uid > 100 && uid <= 100 + kMessages) out.insert(uid - 100);
  }
  return out;
}

// A server holding the seven messages above, answering every FETCH form the client uses.
std::string hostile_inbox(const FakeImap::Command& c) {
  if (c.verb == "SELECT" || c.verb == "EXAMINE") {
    return "* " + std::to_string(kMessages) +
           " EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n* OK [UIDNEXT 200] n\r\n" + c.tag + " OK done\r\n";
  }
  if (c.verb == "UID SEARCH") {
    std::string out = "* SEARCH";
    for (int n = 1; n <= kMessages; ++n) out += " " + std::to_string(100 + n);
    return out + "\r\n" + c.tag + " OK done\r\n";
  }
  if (c.verb != "FETCH" && c.verb != "UID FETCH") return "";
  const bool envelope = c.line.find("ENVELOPE") != std::string::npos;
  const bool structure = c.line.find("BODYSTRUCTURE") != std::string::npos;
  std::string out;
  for (int n : asked_numbers(c)) out += fetch_response(n, envelope, structure);
  return out + c.tag + " OK done\r\n";
}

std::int64_t fake_account(test::SyncHarness& h, std::uint16_t port) {
  auto g = h.store.lock();
  EXPECT_TRUE(g->execute("INSERT INTO accounts (name, email, imap_host, imap_port, smtp_host, "
                         "smtp_port, secret_ref) VALUES ('Fake', 'me@example.test', '127.0.0.1', "
                         "?1, 'smtp.invalid', 465, 'me@example.test')",
                         {static_cast<std::int64_t>(port)})
                  .ok());
  EXPECT_TRUE(keyring_set_password(*h.ctx.credentials, "me@example.test", "secret").ok());
  return g->last_insert_id();
}

std::unique_ptr<FakeImap> fake(test::Dovecot& dv, FakeImap::Handler h) {
  auto [cert, key] = dv.make_cert("127.0.0.1", true);
  return std::make_unique<FakeImap>(cert, key, std::move(h));
}

TEST(HostileMessage, CostsThatMessageItsStructureOnlyAndTheFolderStillSyncs) {
  QD_REQUIRE_DOVECOT(dv);
  auto server = fake(*dv, hostile_inbox);
  test::SyncHarness h;
  const auto id = fake_account(h, server->port());

  auto synced = run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(synced.ok()) << synced.error().text;
  EXPECT_EQ(*synced, std::uint64_t{kMessages});
  struct Row {
    int seq;
    std::string subject;
    std::int64_t has_attach;  // unknown parts show the mark
  };
  const Row rows[] = {{1, "subject 1", 0}, {2, "subject 2", 0}, {3, "subject 3", 1},
                      {4, "subject 4", 1}, {5, "subject 5", 0}, {6, "", 1},
                      {7, "subject 7", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seq);
    const sql::Params key{id, std::int64_t{100 + r.seq}};
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND uid=?2", key), 1);
    EXPECT_EQ(h.text("SELECT subject FROM messages WHERE account_id=?1 AND uid=?2", key),
              r.subject);
    EXPECT_EQ(h.count("SELECT has_attach FROM messages WHERE account_id=?1 AND uid=?2", key),
              r.has_attach);
    EXPECT_EQ(h.count("SELECT seen FROM messages WHERE account_id=?1 AND uid=?2", key), 1);
  }
  // One line per hostile message, naming its UID.
  std::vector<std::string> named;
  for (const auto& l : h.store.log_lines()) {
    if (l.rfind("imap: message uid ", 0) == 0) named.push_back(l);
  }
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].rfind("imap: message uid 103 in INBOX read without its structure "
                           "(malformed server response: nesting too deep)",
                           0),
            0u)
      << named[0];
  EXPECT_EQ(named[1].rfind("imap: message uid 104 in INBOX read without its structure "
                           "(malformed server response: line too long)",
                           0),
            0u)
      << named[1];
  EXPECT_EQ(named[2].rfind("imap: message uid 106 in INBOX read without its structure", 0), 0u);

  // The connection went on after each refusal: one login for the whole run.
  EXPECT_EQ(server->connections(), 1);
}

TEST(HostileMessage, DeepSyncStoresTheRestAndFailsOnlyWhenNothingCouldBeStored) {
  QD_REQUIRE_DOVECOT(dv);
  {
    auto server = fake(*dv, hostile_inbox);  // no Sent folder: that one is skipped
    test::SyncHarness h;
    const auto id = fake_account(h, server->port());
    auto deep = run_task(deep_sync(h.ctx));
    ASSERT_TRUE(deep.ok()) << deep.error().text;
    EXPECT_EQ(*deep, std::uint64_t{kMessages});
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1", {id}), kMessages);
  }
  {
    // Every listing refused: nothing is stored, and that is an error, not a success of 0.
    auto server = fake(*dv, [](const FakeImap::Command& c) -> std::string {
      if (c.verb == "FETCH" || c.verb == "UID FETCH")
        return c.tag + " NO [SERVERBUG] cannot list\r\n";
      return hostile_inbox(c);
    });
    test::SyncHarness h;
    fake_account(h, server->port());
    auto deep = run_task(deep_sync(h.ctx));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(app_error_display(deep.error()),
              "0 messages mirrored, but Inbox of Fake could not be read: cannot list");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages"), 0);
  }
}

// Seven ordinary messages; a FETCH that names message 3 is refused.
std::string failing_third_page(const FakeImap::Command& c) {
  if (c.verb == "SELECT" || c.verb == "EXAMINE" || c.verb == "UID SEARCH") return hostile_inbox(c);
  if (c.verb != "FETCH" && c.verb != "UID FETCH") return "";
  const auto asked = asked_numbers(c);
  if (asked.contains(3)) return c.tag + " NO [SERVERBUG] cannot list\r\n";
  std::string out;
  for (int n : asked) {
    out += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) +
           " FLAGS (\\Seen) INTERNALDATE \"01-Dec-2026 10:00:00 +0000\" RFC822.SIZE 100 ENVELOPE " +
           envelope(n, "subject " + std::to_string(n)) + " BODYSTRUCTURE " + kPlainPart + ")\r\n";
  }
  return out + c.tag + " OK done\r\n";
}

// Pages are written while the next is read; a page that cannot be read takes back what its
// folder's pages wrote (rows added, marks refreshed, the folder record), and a folder whose
// UIDVALIDITY changed keeps its rows until every page is in.
TEST(DeepSync, AFolderWhosePageCannotBeReadIsLeftAsItWas) {
  QD_REQUIRE_DOVECOT(dv);
  auto server = fake(*dv, failing_third_page);
  DeepSyncOptions opt;
  opt.page_size = 2;  // messages 6-7 and 4-5 are read, 2-3 is refused
  {
    test::SyncHarness h;
    const auto id = fake_account(h, server->port());
    h.store.exec(
        "INSERT INTO messages (account_id, folder, uid, subject, snippet, seen) VALUES "
        "(?1,'INBOX',107,'kept','kept',0)",
        {id});
    int holds = 0;
    opt.on_lock_hold = [&](auto) { ++holds; };
    auto deep = run_task(deep_sync(h.ctx, opt));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(app_error_display(deep.error()),
              "0 messages mirrored, but Inbox of Fake could not be read: cannot list");
    // The two pages written (together when the second waited for the first), then taken back.
    EXPECT_GE(holds, 2);
    EXPECT_LE(holds, 3);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(h.text("SELECT subject || seen FROM messages WHERE uid=107"), "kept0");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders"), 0);
  }
  {
    test::SyncHarness h;
    const auto id = fake_account(h, server->port());
    h.store.exec(
        "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES "
        "(?1,'INBOX','INBOX',8)",
        {id});
    h.store.exec(
        "INSERT INTO messages (account_id, folder, uid, subject, snippet, seen) VALUES "
        "(?1,'INBOX',107,'old','old',0)",
        {id});
    int holds = 0;
    opt.on_lock_hold = [&](auto) { ++holds; };
    auto deep = run_task(deep_sync(h.ctx, opt));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(holds, 0);
    EXPECT_EQ(h.text("SELECT subject || seen FROM messages WHERE uid=107"), "old0");
    EXPECT_EQ(h.count("SELECT uid_validity FROM folders WHERE account_id=?1", {id}), 8);
  }
}

// Endless untagged responses to one FETCH: the command stops at its byte allowance.
void flood(const FakeImap::Command&, const FakeImap::Send& send,
           const std::atomic<bool>& stopping) {
  std::string block;
  for (int i = 0; i < 512; ++i) {
    block += "* 1 FETCH (FLAGS (\\Seen))\r\n* 999 FETCH (FLAGS ())\r\n* OK still here\r\n";
  }
  while (!stopping && send(block)) {
  }
}

// One byte at a time, each well inside the idle limit.
void trickle(const FakeImap::Command&, const FakeImap::Send& send,
             const std::atomic<bool>& stopping) {
  const std::string start = "* 1 FETCH (UID 101 FLAGS (";
  if (!send(start)) return;
  while (!stopping && send("x")) std::this_thread::sleep_for(50ms);
}

TEST(FloodingServer, AFetchEndsAtItsByteAllowanceAndTheCachedSessionIsDropped) {
  QD_REQUIRE_DOVECOT(dv);
  auto server = fake(*dv, [](const FakeImap::Command& c) -> std::string {
    if (c.verb == "FETCH" || c.verb == "UID STORE") return FakeImap::kStream;
    return "";
  });
  server->set_streamer(flood);
  test::SyncHarness h;
  const auto id = fake_account(h, server->port());
  ImapLimits limits;
  limits.client.command_bytes = 2u << 20;  // the default's shape, smaller
  auto synced = run_task(sync_folder("INBOX", id, 300, h.ctx, limits));
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(app_error_display(synced.error()),
            "imap error: malformed server response: too much data");

  // The interactive session that met the flood is not kept for the next operation.
  AccountRecord account;
  {
    auto g = h.store.lock();
    account = *load_account(g.conn(), id);
  }
  limits.flag = 60s;
  auto flagged = run_task(imap_set_flagged(account, h.ctx.credentials, "INBOX", 1, true, limits));
  ASSERT_FALSE(flagged.ok());
  EXPECT_EQ(app_error_display(flagged.error()),
            "imap error: malformed server response: too much data");
  EXPECT_EQ(imap_session_cache().lock().find(id), nullptr);
}

TEST(TricklingServer, ACommandEndsAtItsOverallDeadline) {
  QD_REQUIRE_DOVECOT(dv);
  auto server = fake(*dv, [](const FakeImap::Command& c) -> std::string {
    return c.verb == "FETCH" ? FakeImap::kStream : "";
  });
  server->set_streamer(trickle);
  test::SyncHarness h;
  const auto id = fake_account(h, server->port());
  ImapLimits limits;
  limits.client.idle = 10s;  // never reached: a byte comes every 50 ms
  limits.client.command = 1s;
  limits.client.per_message = 1ms;
  auto synced = run_task(sync_folder("INBOX", id, 300, h.ctx, limits));
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(app_error_display(synced.error()), "imap error: the server took too long to answer");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages"), 0);
}

}  // namespace
}  // namespace qd
