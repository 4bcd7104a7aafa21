// The flag, move and delete commands: their effect on the server (Dovecot, checked with
// doveadm) and on the store, and what a server failure leaves behind (a fake that refuses).
#include "mail/sync/message_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "mail/account/mail_credentials.hpp"
#include "messages/snoozes.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/imap_limits.hpp"
#include "support/loopback_port.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::FakeImap;
using test::run_task;

// The subject is also used in the Message-ID, so messages with different subjects have different
// ids. The empty line ends the headers, and the lines end in CRLF as mail requires.
std::string msg(const std::string& subject) {
  return "From: a@example.test\r\nMessage-ID: <" + subject +
         "@example.test>\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
}

// A store with accounts whose ids no other test of the process uses (the session cache is
// process-wide and keyed by id).
struct Env {
  test::MailStore store;
  // account() puts the password here and ops() hands the same store to the commands, which is how
  // a command can log in to the account it is given.
  std::shared_ptr<CredentialStore> creds = make_memory_store();

  // The email is bound as ?2 and used twice, as the address and as secret_ref. The password is
  // saved under that same text, so the reference in the row leads to it. The account name 'Me' is
  // what later tests expect in messages such as "Me's server".
  std::int64_t account(const std::string& host, std::uint16_t port, const std::string& email,
                       const std::string& password) {
    // The counter is static because each Env has a store of its own. A counter in the Env would
    // start again at 31000 for each test, and a later test could then be given the cached session
    // of an earlier one.
    static std::atomic<std::int64_t> next{31000};
    const std::int64_t id = next++;
    store.exec(
        "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
        "secret_ref) VALUES (?1, 'Me', ?2, ?3, ?4, 'smtp.example.test', 465, ?2)",
        {id, email, host, static_cast<std::int64_t>(port)});
    EXPECT_TRUE(keyring_set_password(*creds, email, password).ok());
    return id;
  }
  // Each call builds a new MailOps over the same store and credentials. What one command passes on
  // to the next is therefore in the store or in the cached session, not in this value.
  MailOps ops() const { return MailOps{store.db(), creds, test::short_imap_limits()}; }

  // Only the key of the row is set, and the other columns get the defaults of MailRow. Checks that
  // a flag is still 0 after a refused command start from those defaults.
  void row(std::int64_t account, const std::string& folder, std::int64_t uid) {
    test::MailRow r;
    r.account_id = account;
    r.folder = folder;
    r.uid = uid;
    store.add(r);
  }
  // The row's column, or none when there is no row.
  std::optional<std::int64_t> column(std::int64_t account, const std::string& folder,
                                     std::int64_t uid, const std::string& col) {
    // COALESCE turns a NULL column into -1, so a row whose column is unset can be told from no
    // row, which gives nullopt. The column name is pasted into the SQL, so pass only names written
    // in the test.
    auto g = store.lock();
    auto v = g->query_scalar<std::int64_t>("SELECT COALESCE(" + col +
                                               ", -1) FROM messages WHERE account_id=?1 AND "
                                               "folder=?2 AND uid=?3",
                                           {account, folder, uid});
    if (!v) return std::nullopt;
    return *v;
  }
  bool has_row(std::int64_t account, const std::string& folder, std::int64_t uid) {
    return column(account, folder, uid, "id").has_value();
  }
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  // Its result, 0 or 1, is added to the count.
  std::size_t log_lines_starting(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : store.log_lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// This is a text search over the listed subjects of the folder, so one subject must not be part of
// another where the difference matters: asking for "late" would also be answered by a message
// called "later".
bool in_folder(const test::Dovecot& dv, const test::MailUser& u, const std::string& folder,
               const std::string& subject) {
  return dv.fetch(u, "hdr.subject", folder).find(subject) != std::string::npos;
}

// Returns doveadm's text for one message, in which the tests look for a flag name. The "\\Seen"
// they search for is a single backslash followed by the word.
std::string flags(const test::Dovecot& dv, const test::MailUser& u, const std::string& folder,
                  std::uint32_t uid) {
  return dv.fetch(u, "flags", folder, "uid " + std::to_string(uid));
}

// Three messages are on the server but only UIDs 1 and 2 get a row, so the last step can act on a
// message the store does not know.
TEST(FlagCommands, ChangeTheServerAndTheRowBothWays) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  for (const char* s : {"one", "two", "three"}) ASSERT_TRUE(dv->save(u, "INBOX", msg(s)));
  Env env;
  const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
  env.row(id, "INBOX", 1);
  env.row(id, "INBOX", 2);

  ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 1, true)).ok());
  EXPECT_NE(flags(*dv, u, "INBOX", 1).find("\\Flagged"), std::string::npos);
  EXPECT_EQ(env.column(id, "INBOX", 1, "flagged"), 1);
  // Starred on another device, cleared here.
  ASSERT_EQ(
      dv->doveadm({"flags", "add", "-u", u.address, "\\Flagged", "mailbox", "INBOX", "uid", "2"}),
      0);
  // Row 2 was never flagged in the store, so the command is asked to clear a star that only the
  // server has. If it trusted the row and skipped the request, \Flagged would stay on the server.
  ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 2, false)).ok());
  EXPECT_EQ(flags(*dv, u, "INBOX", 2).find("\\Flagged"), std::string::npos);
  EXPECT_EQ(env.column(id, "INBOX", 2, "flagged"), 0);

  ASSERT_TRUE(run_task(mark_read(env.ops(), id, "INBOX", 1, true)).ok());
  EXPECT_NE(flags(*dv, u, "INBOX", 1).find("\\Seen"), std::string::npos);
  EXPECT_EQ(env.column(id, "INBOX", 1, "seen"), 1);
  ASSERT_TRUE(run_task(mark_read(env.ops(), id, "INBOX", 1, false)).ok());
  EXPECT_EQ(flags(*dv, u, "INBOX", 1).find("\\Seen"), std::string::npos);
  EXPECT_EQ(env.column(id, "INBOX", 1, "seen"), 0);

  ASSERT_TRUE(run_task(mark_answered(env.ops(), id, "INBOX", 2)).ok());
  EXPECT_NE(flags(*dv, u, "INBOX", 2).find("\\Answered"), std::string::npos);
  EXPECT_EQ(env.column(id, "INBOX", 2, "answered"), 1);
  // A missing row and a NULL time both come out as -1 here, so the check passes only if a time was
  // really stored with the mark.
  EXPECT_GT(env.column(id, "INBOX", 2, "answered_at").value_or(-1), 0);

  // A message without a row: the server still changes and the command succeeds.
  ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 3, true)).ok());
  EXPECT_NE(flags(*dv, u, "INBOX", 3).find("\\Flagged"), std::string::npos);
  // The session cache outlives this Env and its store, so the test drops its own session instead
  // of leaving a connection behind for the rest of the process.
  drop_imap_session(id);
}

// The cached session keeps INBOX selected between commands; mail that arrives meanwhile
// (from another device) must still be reachable by its UID.
TEST(FlagCommands, ReachMailThatArrivedAfterTheFolderWasSelected) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", msg("early")));
  Env env;
  const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
  // This first command opens the session and selects INBOX while it holds only UID 1. The next two
  // messages are saved after that.
  ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 1, true)).ok());
  ASSERT_TRUE(dv->save(u, "INBOX", msg("late")));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("later")));
  ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 2, true)).ok());
  EXPECT_NE(flags(*dv, u, "INBOX", 2).find("\\Flagged"), std::string::npos);
  // UID 3 is reached by a move, so the late arrivals are tried with both kinds of command, a flag
  // change and a move.
  ASSERT_TRUE(run_task(archive_message(env.ops(), id, "INBOX", 3)).ok());
  EXPECT_TRUE(in_folder(*dv, u, "Archive", "later"));
  drop_imap_session(id);
}

// Runs each command against a server that refuses to change anything. The table says whether the
// caller sees an error, whether the row survives and which log line appears; the loop checks every
// case the same way.
TEST(MailCommands, AServerFailureIsAnErrorOrALogLineAsEachCommandNeeds) {
  QD_REQUIRE_DOVECOT(dv);
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // An empty answer from the handler leaves the command to the fake's own reply, so login and
  // folder selection still work and the refusal comes at the step that would change the mail.
  FakeImap server(cert, key, [](const FakeImap::Command& c) -> std::string {
    if (c.verb == "UID STORE" || c.verb == "UID MOVE") return c.tag + " NO [CANNOT] refused\r\n";
    return "";
  });
  Env env;
  using Run = std::function<Result<void>(MailOps, std::int64_t, const std::string&)>;
  struct Case {
    const char* name;
    std::string folder;
    Run run;
    bool fails;              // the command's reply is the error
    bool row_stays;          // the row is still there afterwards
    std::string log_prefix;  // "{id}" stands for the account id
  };
  // A bulk command answers its refused group rather than failing.
  auto bulk = [](Result<BulkOutcome> r) -> Result<void> {
    // Bulk commands return success even when a group was refused. This turns the first refused
    // group into an error, so single and bulk commands can share the same checks.
    if (!r) return std::move(r).error();
    if (!r->failed.empty()) return AppError::other(r->failed.front().error);
    return {};
  };
  // The cases fall into three kinds. The star and the answered mark report the error and log
  // nothing. A read mark succeeds, keeps the local change and logs the failed sync. Moves and
  // deletes report the error and also log it. In none of them does the row disappear.
  const std::vector<Case> cases = {
      {"set_flagged", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(set_flagged(std::move(o), id, f, 1, true));
       },
       true, true, ""},
      {"mark_answered", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_answered(std::move(o), id, f, 1));
       },
       true, true, ""},
      {"mark_read", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_read(std::move(o), id, f, 1, true));
       },
       false, true, "mark_read: local set, IMAP sync failed acct={id} uid=1: imap error: "},
      {"mark_spam", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_spam(std::move(o), id, f, 1));
       },
       true, true, "mark_spam[{id}] folder=INBOX uid=1 FAILED: imap error: "},
      {"delete_message", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(delete_message(std::move(o), id, f, 1));
       },
       true, true, "delete_message[{id}] folder=INBOX uid=1 FAILED: imap error: "},
      {"move_to_inbox", "SPAM",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(move_to_inbox(std::move(o), id, f, 1));
       },
       true, true, "move_to_inbox[{id}] folder=SPAM uid=1 FAILED: imap error: "},
      {"archive_message", "INBOX",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(archive_message(std::move(o), id, f, 1));
       },
       true, true, "archive_message[{id}] folder=INBOX uid=1 FAILED: imap error: "},
      {"move_to_inbox_bulk", "SPAM",
       [bulk](MailOps o, std::int64_t id, const std::string& f) {
         return bulk(run_task(move_to_inbox_bulk(std::move(o), {{id, f, 1}})));
       },
       true, true, "move_to_inbox_bulk[{id}] folder=SPAM n=1 FAILED: imap error: "},
      {"delete_bulk", "INBOX",
       [bulk](MailOps o, std::int64_t id, const std::string& f) {
         return bulk(run_task(delete_bulk(std::move(o), {{id, f, 1}})));
       },
       true, true, "delete_bulk[{id}] folder=INBOX n=1 FAILED: imap error: "},
      {"mark_spam_bulk", "INBOX",
       [bulk](MailOps o, std::int64_t id, const std::string& f) {
         return bulk(run_task(mark_spam_bulk(std::move(o), {{id, f, 1}})));
       },
       true, true, "mark_spam_bulk[{id}] folder=INBOX n=1 FAILED: imap error: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case has its own account, and so its own session and credentials, and the id in the
    // expected log line points to this case alone.
    const auto id =
        env.account("127.0.0.1", server.port(), std::string(k.name) + "@example.test", "secret");
    env.row(id, k.folder, 1);
    auto r = k.run(env.ops(), id, k.folder);
    EXPECT_EQ(r.ok(), !k.fails);
    if (!r.ok()) {
      // The server says "NO [CANNOT] refused", and the displayed text is just "refused": the
      // response code in brackets is left out.
      EXPECT_EQ(app_error_display(r.error()), "refused");
    }
    EXPECT_EQ(env.has_row(id, k.folder, 1), k.row_stays);
    // Flags the server refused stay as they were; a read mark is kept locally.
    EXPECT_EQ(env.column(id, k.folder, 1, "flagged").value_or(0), 0);
    EXPECT_EQ(env.column(id, k.folder, 1, "answered").value_or(0), 0);
    if (std::string(k.name) == "mark_read") {
      EXPECT_EQ(env.column(id, k.folder, 1, "seen"), 1);
    }
    if (!k.log_prefix.empty()) {
      std::string prefix = k.log_prefix;
      // The placeholder is four characters long. For an account 31000, "mark_spam[{id}]
      // folder=INBOX" becomes "mark_spam[31000] folder=INBOX". A prefix in the table must contain
      // "{id}", because replace throws when find returns npos.
      prefix.replace(prefix.find("{id}"), 4, std::to_string(id));
      EXPECT_EQ(env.log_lines_starting(prefix), 1u) << prefix;
    }
    // Counts the lines of this command in either of the two forms, "name[" and "name:", whatever
    // follows. It catches a second line with other wording, and any line at all from a command
    // that should log nothing. The bracket or colon keeps mark_spam from also counting the lines
    // of mark_spam_bulk.
    EXPECT_EQ(env.log_lines_starting(std::string(k.name) + "[") +
                  env.log_lines_starting(std::string(k.name) + ":"),
              k.log_prefix.empty() ? 0u : 1u);
  }
}

// Both checks have to happen before the session is opened: the fake would accept a connection, and
// the count at the end shows that none was made.
TEST(MailCommands, BadFolderTextOrUidIsRefusedBeforeAnyConnection) {
  QD_REQUIRE_DOVECOT(dv);
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  FakeImap server(cert, key, nullptr);
  Env env;
  const auto id = env.account("127.0.0.1", server.port(), "bad@example.test", "secret");
  // A line break ends a command in IMAP, so such a name could not be sent as one line of text. The
  // length 6 is needed for the last name: without it the string would stop at the NUL and become
  // the harmless "IN".
  for (const std::string& folder :
       {std::string("IN\r\nBOX"), std::string("INBOX\n"), std::string("IN\0BOX", 6)}) {
    auto r = run_task(set_flagged(env.ops(), id, folder, 1, true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "folder name contains a line break or NUL character");
    // One bad folder name fails the whole bulk call, even though the first reference is valid. It
    // is an error of the call, not an entry in the list of failed groups.
    auto b = run_task(delete_bulk(env.ops(), {{id, "INBOX", 1}, {id, folder, 2}}));
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().text, "folder name contains a line break or NUL character");
  }
  // An IMAP UID is a nonzero 32-bit number. The values are zero, a negative one and 4294967296,
  // which is one more than the largest UID; cast to 32 bits it would turn into 0. The shift is
  // done in 64 bits so that the value exists at all.
  for (const std::int64_t uid : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1} << 32}) {
    auto r = run_task(mark_read(env.ops(), id, "INBOX", uid, true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "invalid message UID " + std::to_string(uid));
  }
  EXPECT_EQ(server.connections(), 0);
}

// A group the server refused keeps its rows as they were, so the store (and the screen) go on
// showing what the server has, and the next synchronisation changes nothing back.
TEST(MarkReadBulk, ChangesTheRowsOfTheGroupsTheServerTookAndNamesTheOthers) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  for (const char* s : {"one", "two"}) ASSERT_TRUE(dv->save(u, "INBOX", msg(s)));
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // Only the flag change is refused. The commands before it get the fake's usual answers, so the
  // failure comes from the step that would mark the mail.
  FakeImap refusing(cert, key, [](const FakeImap::Command& c) -> std::string {
    return c.verb == "UID STORE" ? c.tag + " NO refused\r\n" : "";
  });
  Env env;
  const auto good = env.account(dv->host(), dv->port(), u.address, u.password);
  const auto bad = env.account("127.0.0.1", refusing.port(), "bad@example.test", "secret");
  env.row(good, "INBOX", 1);
  env.row(good, "INBOX", 2);
  env.row(bad, "INBOX", 1);

  // An empty selection is a success with nothing done and nothing failed, and it must not write to
  // the log either.
  const auto lines_before = env.store.log_lines().size();
  auto empty = run_task(mark_read_bulk(env.ops(), {}, true));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->done, 0u);
  EXPECT_TRUE(empty->failed.empty());
  EXPECT_EQ(env.store.log_lines().size(), lines_before);

  // The refused account first: the other's group is still done. The same UID twice: both
  // copies count.
  auto n = run_task(mark_read_bulk(
      env.ops(), {{bad, "INBOX", 1}, {good, "INBOX", 1}, {good, "INBOX", 2}, {good, "INBOX", 1}},
      true));
  ASSERT_TRUE(n.ok()) << n.error().text;
  // The three are the references 1, 2 and 1 of the good account. The count follows the references
  // passed in, not the two rows that changed.
  EXPECT_EQ(n->done, 3u);
  // Failures are grouped by account and folder, with the UIDs they concern. The kind stays empty
  // for a plain refusal; other tests expect "gone" there when the message has left the folder.
  ASSERT_EQ(n->failed.size(), 1u);
  EXPECT_EQ(n->failed[0].account_id, bad);
  EXPECT_EQ(n->failed[0].folder, "INBOX");
  EXPECT_EQ(n->failed[0].uids, std::vector<std::int64_t>{1});
  EXPECT_EQ(n->failed[0].error, "refused");
  EXPECT_EQ(n->failed[0].kind, "");
  EXPECT_NE(flags(*dv, u, "INBOX", 1).find("\\Seen"), std::string::npos);
  EXPECT_NE(flags(*dv, u, "INBOX", 2).find("\\Seen"), std::string::npos);
  EXPECT_EQ(env.column(good, "INBOX", 1, "seen"), 1);
  EXPECT_EQ(env.column(good, "INBOX", 2, "seen"), 1);
  EXPECT_EQ(env.column(bad, "INBOX", 1, "seen"), 0);
  EXPECT_EQ(env.log_lines_starting("mark_read_bulk[" + std::to_string(bad) +
                                   "] folder=INBOX uids=1 seen=true FAILED: imap error: "),
            1u);
  // A group the server accepted leaves no log line, so the log names only the account that failed.
  EXPECT_EQ(env.log_lines_starting("mark_read_bulk[" + std::to_string(good) + "]"), 0u);

  // Back to unread: the refused row, read on the store's side, stays read.
  env.store.exec("UPDATE messages SET seen=1 WHERE account_id=?1", {bad});
  // This time the good account comes first, so the refusal follows a finished group and must not
  // undo it.
  auto back = run_task(mark_read_bulk(env.ops(), {{good, "INBOX", 2}, {bad, "INBOX", 1}}, false));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->done, 1u);
  EXPECT_EQ(flags(*dv, u, "INBOX", 2).find("\\Seen"), std::string::npos);
  EXPECT_EQ(env.column(good, "INBOX", 2, "seen"), 0);
  EXPECT_EQ(env.column(bad, "INBOX", 1, "seen"), 1);

  // An account that does not exist is a group left alone, named with the store's error.
  auto missing =
      run_task(mark_read_bulk(env.ops(), {{999999, "INBOX", 1}, {good, "INBOX", 1}}, false));
  ASSERT_TRUE(missing.ok());
  // The good account's UID 1 is still marked unread although the group before it could not even be
  // given an account.
  EXPECT_EQ(missing->done, 1u);
  ASSERT_EQ(missing->failed.size(), 1u);
  EXPECT_EQ(missing->failed[0].error.rfind("database error: ", 0), 0u) << missing->failed[0].error;
  drop_imap_session(good);
  drop_imap_session(bad);
}

// A bulk move or delete over two accounts whose second server fails: the first account's
// messages are moved or deleted and their rows gone, whichever row came first; the failing
// account's messages and rows stay, and the answer names them.
TEST(BulkCommands, OneAccountsFailureLeavesTheOthersDoneAndNamesItsOwnMessages) {
  QD_REQUIRE_DOVECOT(dv);
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  FakeImap refusing(cert, key, [](const FakeImap::Command& c) -> std::string {
    // Both verbs have to be refused, because a delete or move may be carried out as UID MOVE or by
    // setting \Deleted with UID STORE.
    if (c.verb == "UID MOVE" || c.verb == "UID STORE") return c.tag + " NO [CANNOT] refused\r\n";
    return "";
  });
  using Run = std::function<Result<BulkOutcome>(MailOps, std::vector<MsgRef>)>;
  struct Case {
    const char* name;
    Run run;
    std::string lands_in;  // where the good account's messages go on the server
    bool refused_first;
  };
  const Run del = [](MailOps o, std::vector<MsgRef> r) {
    return run_task(delete_bulk(std::move(o), std::move(r)));
  };
  const Run back = [](MailOps o, std::vector<MsgRef> r) {
    return run_task(move_to_inbox_bulk(std::move(o), std::move(r)));
  };
  const std::vector<Case> cases = {
      {"delete_bulk, the good account first", del, "Trash", false},
      {"delete_bulk, the failing account first", del, "Trash", true},
      {"move_to_inbox_bulk, the good account first", back, "INBOX", false},
      {"move_to_inbox_bulk, the failing account first", back, "INBOX", true},
  };
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto u = dv->new_user();
    for (const char* s : {"junk-1", "junk-2", "junk-3"}) ASSERT_TRUE(dv->save(u, "Junk", msg(s)));
    Env env;
    const auto good = env.account(dv->host(), dv->port(), u.address, u.password);
    const auto bad = env.account("127.0.0.1", refusing.port(),
                                 "refused" + std::to_string(round++) + "@example.test", "secret");
    // The rows are stored under the key "SPAM" while the server's folder is called "Junk", so the
    // commands must translate the key. UID 3 has a row but is not in the references, which shows
    // that unnamed mail is left alone.
    for (std::int64_t uid : {1, 2, 3}) env.row(good, "SPAM", uid);
    for (std::int64_t uid : {1, 2}) env.row(bad, "SPAM", uid);
    std::vector<MsgRef> refs{
        {good, "SPAM", 1}, {good, "SPAM", 2}, {bad, "SPAM", 1}, {bad, "SPAM", 2}};
    // Moves the first two references to the end: good 1, good 2, bad 1, bad 2 becomes bad 1, bad
    // 2, good 1, good 2. The failing account is then handled first if groups follow the order of
    // the references.
    if (k.refused_first) std::rotate(refs.begin(), refs.begin() + 2, refs.end());

    auto r = k.run(env.ops(), refs);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->done, 2u);
    ASSERT_EQ(r->failed.size(), 1u);
    EXPECT_EQ(r->failed[0].account_id, bad);
    EXPECT_EQ(r->failed[0].folder, "SPAM");
    // Both UIDs of the failing account arrive in one entry, since they share account and folder.
    EXPECT_EQ(r->failed[0].uids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(r->failed[0].error, "refused");
    // The server is checked as well as the rows: a message must have left Junk and also be in the
    // target folder, so a lost message would not pass as a moved one.
    for (const char* s : {"junk-1", "junk-2"}) {
      EXPECT_FALSE(in_folder(*dv, u, "Junk", s)) << s;
      EXPECT_TRUE(in_folder(*dv, u, k.lands_in, s)) << s;
    }
    EXPECT_TRUE(in_folder(*dv, u, "Junk", "junk-3"));
    EXPECT_FALSE(env.has_row(good, "SPAM", 1));
    EXPECT_FALSE(env.has_row(good, "SPAM", 2));
    EXPECT_TRUE(env.has_row(good, "SPAM", 3));
    EXPECT_TRUE(env.has_row(bad, "SPAM", 1));
    EXPECT_TRUE(env.has_row(bad, "SPAM", 2));
    drop_imap_session(good);
    drop_imap_session(bad);
  }
}

// Where each command leaves the message on a server with the usual special-use folders.
TEST(MoveCommands, EachCommandLandsTheMessageWhereItBelongs) {
  QD_REQUIRE_DOVECOT(dv);
  using Run = std::function<Result<std::uint64_t>(MailOps, std::int64_t, const std::string&)>;
  struct Case {
    const char* name;
    std::string server_folder;  // where the message lies
    std::string key;            // the folder key its row is stored under
    Run run;
    std::string lands_in;  // empty: gone for good
  };
  // A single command reports no number. Its success is turned into 1, so the loop can compare it
  // with the count of a bulk command on one message.
  auto single = [](Result<void> r) -> Result<std::uint64_t> {
    if (!r) return std::move(r).error();
    return std::uint64_t{1};
  };
  const Run del = [single](MailOps o, std::int64_t id, const std::string& f) {
    return single(run_task(delete_message(std::move(o), id, f, 1)));
  };
  auto done = [](Result<BulkOutcome> r) -> Result<std::uint64_t> {
    if (!r) return std::move(r).error();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r->failed.empty()) << r->failed.front().error;
    return r->done;
  };
  const Run del_bulk = [done](MailOps o, std::int64_t id, const std::string& f) {
    return done(run_task(delete_bulk(std::move(o), {{id, f, 1}})));
  };
  // Deleting means a move to the Trash, except for mail already there, which is removed for good.
  // The store may know that folder by the key "TRASH" or by its name "Trash", and both must be
  // recognised, or the delete would move the message into the folder it is in.
  const std::vector<Case> cases = {
      {"delete in INBOX", "INBOX", "INBOX", del, "Trash"},
      {"delete in the Trash", "Trash", "TRASH", del, ""},
      {"delete in the Trash by name", "Trash", "Trash", del, ""},
      {"delete_bulk in INBOX", "INBOX", "INBOX", del_bulk, "Trash"},
      {"delete_bulk in the Trash", "Trash", "Trash", del_bulk, ""},
      {"mark_spam", "INBOX", "INBOX",
       [single](MailOps o, std::int64_t id, const std::string& f) {
         return single(run_task(mark_spam(std::move(o), id, f, 1)));
       },
       "Junk"},
      {"mark_spam_bulk", "INBOX", "INBOX",
       [done](MailOps o, std::int64_t id, const std::string& f) {
         return done(run_task(mark_spam_bulk(std::move(o), {{id, f, 1}})));
       },
       "Junk"},
      {"archive_message", "INBOX", "INBOX",
       [single](MailOps o, std::int64_t id, const std::string& f) {
         return single(run_task(archive_message(std::move(o), id, f, 1)));
       },
       "Archive"},
      {"move_to_inbox from spam", "Junk", "SPAM",
       [single](MailOps o, std::int64_t id, const std::string& f) {
         return single(run_task(move_to_inbox(std::move(o), id, f, 1)));
       },
       "INBOX"},
      {"move_to_inbox_bulk from Archive", "Archive", "Archive",
       [done](MailOps o, std::int64_t id, const std::string& f) {
         return done(run_task(move_to_inbox_bulk(std::move(o), {{id, f, 1}})));
       },
       "INBOX"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new user for each case makes the target UID 1 and the bystander UID 2 in the folder, which
    // are the numbers used for the rows and the commands.
    auto u = dv->new_user();
    ASSERT_TRUE(dv->save(u, k.server_folder, msg("target")));
    // Another client's message marked \Deleted in the same folder must survive.
    ASSERT_TRUE(dv->save(u, k.server_folder, msg("bystander")));
    // A plain EXPUNGE removes whatever is marked \Deleted in the folder, so it would take this
    // message along with the target. The case passes only if the removal is limited to the UID
    // asked for.
    ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Deleted", "mailbox", k.server_folder,
                           "uid", "2"}),
              0);
    Env env;
    const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
    env.row(id, k.key, 1);
    env.row(id, k.key, 2);
    auto r = k.run(env.ops(), id, k.key);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, 1u);
    EXPECT_FALSE(in_folder(*dv, u, k.server_folder, "target"));
    EXPECT_TRUE(in_folder(*dv, u, k.server_folder, "bystander"));
    if (!k.lands_in.empty()) {
      EXPECT_TRUE(in_folder(*dv, u, k.lands_in, "target"));
    } else {
      // Having left its folder is not enough for a permanent delete: the message must not turn up
      // in another of the usual folders either.
      for (const char* f : {"INBOX", "Trash", "Junk", "Archive"}) {
        EXPECT_FALSE(in_folder(*dv, u, f, "target")) << f;
      }
    }
    EXPECT_FALSE(env.has_row(id, k.key, 1));
    // The bystander's row stays too, so the store is cleaned up by UID and not by folder.
    EXPECT_TRUE(env.has_row(id, k.key, 2));
    drop_imap_session(id);
  }
}

// What Dovecot cannot show: an account without a Trash or an Archive folder, and one without
// UIDPLUS.
TEST(MoveCommands, WithoutTrashDeletesExactlyThoseUidsAndWithoutArchiveTheServerDecides) {
  QD_REQUIRE_DOVECOT(dv);
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  auto no_trash = [](const FakeImap::Command& c) -> std::string {
    // Neither folder carries a special-use attribute, and neither has a name that suggests a trash
    // or an archive. The commands therefore find no target folder in the list.
    if (c.verb == "LIST") {
      return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren) \"/\" Cabinet\r\n" +
             c.tag + " OK done\r\n";
    }
    // With no archive folder listed, the command sends the key "ARCHIVE" as the folder name and
    // lets the server answer. [TRYCREATE] is the standard IMAP code for a target folder that does
    // not exist.
    if (c.verb == "UID MOVE" && c.line.find("ARCHIVE") != std::string::npos) {
      return c.tag + " NO [TRYCREATE] Mailbox doesn't exist: ARCHIVE\r\n";
    }
    return "";
  };
  Env env;
  {
    // The server lives only in this block. The next block starts another one with fewer
    // capabilities, and the shared Env gives each its own account, so no session is carried over.
    FakeImap server(cert, key, no_trash);
    const auto id = env.account("127.0.0.1", server.port(), "nt@example.test", "secret");
    env.row(id, "INBOX", 2);
    env.row(id, "INBOX", 3);
    auto gone = run_task(delete_bulk(env.ops(), {{id, "INBOX", 2}, {id, "INBOX", 3}}));
    ASSERT_TRUE(gone.ok() && gone->failed.empty());
    std::vector<std::string> verbs;
    for (const auto& c : server.commands()) {
      // Keeps the commands that look up, change or remove messages. EXPUNGE and CLOSE are recorded
      // because both would remove other mail marked \Deleted, and the exact comparison below would
      // then fail. The tag and the space after it are cut off, since tags differ from run to run.
      if (c.verb.rfind("UID", 0) == 0 || c.verb == "EXPUNGE" || c.verb == "CLOSE") {
        verbs.push_back(c.line.substr(c.tag.size() + 1));
      }
    }
    // Which of them the server still holds, then exactly those.
    EXPECT_EQ(verbs, (std::vector<std::string>{"UID SEARCH UID 2:3",
                                               "UID STORE 2:3 +FLAGS.SILENT (\\Deleted)",
                                               "UID EXPUNGE 2:3"}));
    // With no Trash to move to, the delete was final, so the rows go as they would after a move.
    EXPECT_FALSE(env.has_row(id, "INBOX", 2));
    EXPECT_FALSE(env.has_row(id, "INBOX", 3));

    env.row(id, "INBOX", 1);
    auto r = run_task(archive_message(env.ops(), id, "INBOX", 1));
    ASSERT_FALSE(r.ok());
    // The server's raw answer is replaced by a sentence that names the account. The archive folder
    // is not created on the user's behalf, and the message keeps its row.
    EXPECT_EQ(app_error_display(r.error()),
              "The folder to move it to does not exist on Me's server");
    EXPECT_TRUE(env.has_row(id, "INBOX", 1));
    drop_imap_session(id);
  }
  {
    // The capability list leaves out UIDPLUS, the extension that provides UID EXPUNGE. Without it
    // a server can only expunge everything marked \Deleted in the folder.
    FakeImap server(cert, key, no_trash, "IMAP4rev1 AUTH=PLAIN MOVE");
    const auto id = env.account("127.0.0.1", server.port(), "nu@example.test", "secret");
    env.row(id, "INBOX", 1);
    auto r = run_task(delete_message(env.ops(), id, "INBOX", 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()),
              "the server cannot delete single messages for good (no UIDPLUS support)");
    // Refused, so the row stays as the server still holds the message.
    EXPECT_TRUE(env.has_row(id, "INBOX", 1));
    // A refusal alone would not prove that nothing was removed, so the commands that reached the
    // server are checked as well: none that expunges may be among them.
    for (const auto& c : server.commands()) {
      EXPECT_NE(c.verb, "EXPUNGE");
      EXPECT_NE(c.verb, "UID EXPUNGE");
      EXPECT_NE(c.verb, "CLOSE");
    }
    drop_imap_session(id);
  }
}

// A bulk group larger than SQLite takes in one statement (32,766 parameters): after the
// server step, every named row changes, and only those.
TEST(BulkCommands, FortyThousandUidsOfOneFolderReachTheServerAndEveryRow) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // The handler overrides nothing, so the fake's own answers accept both commands and the test is
  // about the amount of mail.
  FakeImap server(cert, key, [](const FakeImap::Command&) { return std::string(); });
  Env env;
  const auto id = env.account("127.0.0.1", server.port(), "bulk@example.test", "secret");
  // More than the 32,766 parameters one statement can bind, so changing the rows has to take
  // several statements or some other way of passing the UIDs.
  constexpr std::int64_t kUids = 40000;
  // The recursive query counts from 1 up to ?2, which is 40001, and creates the rows in one
  // statement. UID 40001 is one more than the references below name, and stays behind as the row
  // that must not change.
  env.store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
      "INSERT INTO messages (account_id, folder, uid, seen) SELECT ?1, 'INBOX', i, 0 FROM n",
      {id, kUids + 1});
  std::vector<MsgRef> refs;
  for (std::int64_t uid = 1; uid <= kUids; ++uid) refs.push_back({id, "INBOX", uid});
  // The condition is pasted into the query, and the account id is bound as ?1, so a condition
  // passed in has to use ?1. A failed query gives -1, which equals none of the expected counts.
  const auto count = [&](const std::string& where) {
    auto g = env.store.lock();
    return g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE " + where, {id})
        .value_or(-1);
  };

  auto read = run_task(mark_read_bulk(env.ops(), refs, true));
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->done, std::uint64_t(kUids));
  EXPECT_TRUE(read->failed.empty());
  // The filter has no upper limit on the UID, so a mark that reached row 40001 would make the
  // count 40001.
  EXPECT_EQ(count("account_id=?1 AND seen=1"), kUids);
  EXPECT_EQ(env.column(id, "INBOX", kUids + 1, "seen"), 0);

  auto gone = run_task(delete_bulk(env.ops(), refs));
  ASSERT_TRUE(gone.ok()) << gone.error().text;
  EXPECT_EQ(gone->done, std::uint64_t(kUids));
  // One row is left after the delete, and the next check makes sure it is the one that was not
  // named.
  EXPECT_EQ(count("account_id=?1"), 1);
  EXPECT_TRUE(env.has_row(id, "INBOX", kUids + 1));
  drop_imap_session(id);
}

// Commands fired together on one account's cached session: each lands on its own message
// although the UIDs are equal in both folders.
TEST(MailCommands, RacingCommandsOnOneSessionNeverInterleave) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  // Both folders hold UIDs 1 to 3. If one command selected its folder between another's SELECT and
  // its change, the change would reach the same UID in the wrong folder, and the differing
  // subjects would reveal it.
  for (const char* s : {"in-1", "in-2", "in-3"}) ASSERT_TRUE(dv->save(u, "INBOX", msg(s)));
  for (const char* s : {"ar-1", "ar-2", "ar-3"}) ASSERT_TRUE(dv->save(u, "Archive", msg(s)));
  Env env;
  const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
  // Nine commands queue on the one session: the last waits for the eight before it, so its
  // wait for the session is theirs together, not one command's.
  MailOps ops = env.ops();
  // The nine are two commands in each of three rounds plus the three after the loop. The longest
  // limit of any command kind is used, so the wait is enough in whatever order they run. Adding a
  // command below means raising this number.
  ops.limits.busy_wait = 9 * std::max({ops.limits.flag, ops.limits.move, ops.limits.remove});
  std::vector<rt::Task<Result<void>>> tasks;
  for (int round = 0; round < 3; ++round) {
    tasks.push_back(set_flagged(ops, id, "INBOX", 1, true));
    tasks.push_back(mark_answered(ops, id, "Archive", 1));
  }
  tasks.push_back(mark_read(ops, id, "Archive", 2, true));
  tasks.push_back(archive_message(ops, id, "INBOX", 3));
  tasks.push_back(move_to_inbox(ops, id, "Archive", 3));
  // Set to the full number before the first task is spawned. Counting up while spawning could
  // reach zero early, when the first tasks finish before the last ones have started.
  std::atomic<int> left{static_cast<int>(tasks.size())};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  std::promise<void> done;
  // The failure is recorded before the counter goes down, so once the future is ready the list is
  // complete and can be read without the lock. The counter is atomic, so only one task sees it
  // reach zero and the promise is fulfilled once.
  auto wrap = [&](rt::Task<Result<void>> t) -> rt::Task<void> {
    auto r = co_await std::move(t);
    if (!r) {
      std::lock_guard<std::mutex> hold(failures_lock);
      failures.push_back(r.error().text);
    }
    if (--left == 0) done.set_value();
  };
  for (auto& t : tasks) rt::spawn(wrap(std::move(t)));
  done.get_future().get();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  auto subject_flags = [&](const std::string& folder) {
    return dv->fetch(u, "hdr.subject flags", folder);
  };
  // Both folders are listed once after the race, and the checks below read these two texts.
  const std::string inbox = subject_flags("INBOX"), archive = subject_flags("Archive");
  // in-1 starred only; ar-1 answered only; ar-2 read; in-3 and ar-3 swapped folders.
  auto flags_of = [](const std::string& listing, const std::string& subject) {
    // Finds the subject's line, then the next "flags:" after it, and returns that line. This
    // relies on subject and flags being fetched in that order, so that the flags following a
    // subject are its own. A missing message gives "<missing>", which contains no flag name.
    const auto at = listing.find("hdr.subject: " + subject);
    if (at == std::string::npos) return std::string("<missing>");
    const auto f = listing.find("flags:", at);
    return listing.substr(f, listing.find('\n', f) - f);
  };
  EXPECT_NE(flags_of(inbox, "in-1").find("\\Flagged"), std::string::npos) << inbox;
  // The command for UID 1 in Archive set \Answered. Finding it here would mean that command ran
  // while INBOX was selected.
  EXPECT_EQ(flags_of(inbox, "in-1").find("\\Answered"), std::string::npos) << inbox;
  EXPECT_NE(flags_of(archive, "ar-1").find("\\Answered"), std::string::npos) << archive;
  EXPECT_EQ(flags_of(archive, "ar-1").find("\\Flagged"), std::string::npos) << archive;
  EXPECT_NE(flags_of(archive, "ar-2").find("\\Seen"), std::string::npos) << archive;
  // No command names in-2. It has the UID of the message marked read in Archive, so a \Seen here
  // would have come from the wrong folder.
  EXPECT_EQ(flags_of(inbox, "in-2").find("\\Seen"), std::string::npos) << inbox;
  // Each of these was UID 3 in its folder and was moved to the other one, so finding the subjects
  // exchanged shows that neither move took the other's message.
  EXPECT_NE(archive.find("in-3"), std::string::npos) << archive;
  EXPECT_NE(inbox.find("ar-3"), std::string::npos) << inbox;
  drop_imap_session(id);
}

}  // namespace
}  // namespace qd

namespace qd {
namespace {

// What a bulk command says of a group's messages gone elsewhere, after their number.
const std::string kGoneFromInbox =
    "no longer in Inbox on the server \xE2\x80\x94 moved or deleted elsewhere";

// Mail another client moved or deleted: every command on its stored row answers so and takes
// the row (and what was kept for it) away, never "done" for what never happened; the server
// is left as it was.
TEST(StaleRows, EveryCommandOnMailGoneElsewhereSaysSoAndDropsTheRow) {
  QD_REQUIRE_DOVECOT(dv);
  using Run = std::function<Result<void>(MailOps, std::int64_t, const std::string&)>;
  // The commands share one signature and act on UID 1, so the loop can expect the same answer from
  // each of them, whether it sets a flag or moves the message.
  const std::vector<std::pair<const char*, Run>> singles = {
      {"set_flagged",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(set_flagged(std::move(o), id, f, 1, true));
       }},
      {"mark_answered",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_answered(std::move(o), id, f, 1));
       }},
      {"mark_read",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_read(std::move(o), id, f, 1, true));
       }},
      {"mark_spam",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(mark_spam(std::move(o), id, f, 1));
       }},
      {"delete_message",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(delete_message(std::move(o), id, f, 1));
       }},
      {"archive_message",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(archive_message(std::move(o), id, f, 1));
       }},
      {"move_to_inbox",
       [](MailOps o, std::int64_t id, const std::string& f) {
         return run_task(move_to_inbox(std::move(o), id, f, 1));
       }},
  };
  for (const auto& [name, run] : singles) {
    SCOPED_TRACE(name);
    auto u = dv->new_user();
    ASSERT_TRUE(dv->save(u, "INBOX", msg("moved on the phone")));
    ASSERT_TRUE(dv->save(u, "INBOX", msg("still here")));
    Env env;
    const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
    env.row(id, "INBOX", 1);
    env.row(id, "INBOX", 2);
    // The stored subject is what the error message quotes, so it has to be set. Its capital letter
    // differs from the server's subject, which shows that the text comes from the row.
    env.store.exec("UPDATE messages SET subject='Moved on the phone' WHERE uid=1");
    // Entries kept for the message under the same account, folder and UID. The command must remove
    // them along with the row, which the loop over the two tables checks.
    env.store.exec("INSERT INTO todo_hidden (account_id, folder, uid) VALUES (?1, 'INBOX', 1)",
                   {id});
    env.store.exec(
        "INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (?1, 'INBOX', 1, 9)", {id});
    // The session knows the folder from before, as the program's would.
    ASSERT_TRUE(run_task(set_flagged(env.ops(), id, "INBOX", 2, true)).ok());
    // The move goes past the cached session, which still has INBOX selected. The command therefore
    // has to find out from the server that UID 1 has left.
    ASSERT_EQ(dv->doveadm({"move", "-u", u.address, "Archive", "mailbox", "INBOX", "uid", "1"}), 0);

    auto r = run(env.ops(), id, "INBOX");
    ASSERT_FALSE(r.ok());
    // Named, in a whole sentence, behind the mark the page tells it by.
    EXPECT_EQ(r.error().kind, ErrorKind::Gone);
    // The sentence follows kGoneMark, carries the quoted subject and uses the display name "Inbox"
    // for the stored key "INBOX".
    EXPECT_EQ(app_error_display(r.error()),
              std::string(kGoneMark) +
                  "\xE2\x80\x9CMoved on the phone\xE2\x80\x9D is no longer in Inbox on the "
                  "server \xE2\x80\x94 it was moved or deleted elsewhere");
    EXPECT_FALSE(env.has_row(id, "INBOX", 1));
    EXPECT_TRUE(env.has_row(id, "INBOX", 2));
    for (const char* table : {"todo_hidden", "snoozed"}) {
      EXPECT_EQ(env.store.lock()
                    ->query_scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table)
                    .value_or(-1),
                0)
          << table;
    }
    // Nothing acted on the server: the message stays where the other client put it, as it was.
    EXPECT_TRUE(in_folder(*dv, u, "Archive", "moved on the phone"));
    for (const char* f : {"INBOX", "Trash", "Junk"}) {
      EXPECT_FALSE(in_folder(*dv, u, f, "moved on the phone")) << f;
    }
    // The moved message is the first in Archive and so has UID 1 there. The command must not have
    // followed it to set its flag.
    EXPECT_EQ(flags(*dv, u, "Archive", 1).find("\\Flagged"), std::string::npos);
    EXPECT_EQ(flags(*dv, u, "Archive", 1).find("\\Seen"), std::string::npos);
    drop_imap_session(id);
  }
}

// A bulk command acts on what the server still holds and names the rest with the same
// answer, whose rows go; a group with nothing left asks nothing more of the server.
TEST(StaleRows, BulkCommandsActOnWhatIsLeftAndNameWhatIsGone) {
  QD_REQUIRE_DOVECOT(dv);
  using Bulk = std::function<Result<BulkOutcome>(MailOps, std::vector<MsgRef>)>;
  // The last entry is where the remaining messages should be afterwards. A read mark moves
  // nothing, so for it that is still INBOX.
  const std::vector<std::tuple<const char*, Bulk, const char*>> bulks = {
      {"delete_bulk", [](MailOps o, std::vector<MsgRef> r) { return run_task(delete_bulk(o, r)); },
       "Trash"},
      {"mark_spam_bulk",
       [](MailOps o, std::vector<MsgRef> r) { return run_task(mark_spam_bulk(o, r)); }, "Junk"},
      {"mark_read_bulk",
       [](MailOps o, std::vector<MsgRef> r) { return run_task(mark_read_bulk(o, r, true)); },
       "INBOX"},
  };
  for (const auto& [name, run, lands_in] : bulks) {
    SCOPED_TRACE(name);
    auto u = dv->new_user();
    for (const char* s : {"one", "two", "three", "four"}) ASSERT_TRUE(dv->save(u, "INBOX", msg(s)));
    Env env;
    const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
    for (std::int64_t uid = 1; uid <= 4; ++uid) env.row(id, "INBOX", uid);
    // UIDs 2 and 4 are removed between ones that stay, so the command must split the group and not
    // just cut off its end.
    ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid", "2,4"}), 0);

    auto r =
        run(env.ops(), {{id, "INBOX", 1}, {id, "INBOX", 2}, {id, "INBOX", 3}, {id, "INBOX", 4}});
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->done, 2u);
    ASSERT_EQ(r->failed.size(), 1u);
    // The missing messages become an entry of their own with the kind "gone", in rising order,
    // while the call succeeds and counts the two it could act on.
    EXPECT_EQ(r->failed[0].uids, (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(r->failed[0].error, kGoneFromInbox);
    EXPECT_EQ(r->failed[0].kind, "gone");
    EXPECT_FALSE(env.has_row(id, "INBOX", 2));
    EXPECT_FALSE(env.has_row(id, "INBOX", 4));
    EXPECT_TRUE(in_folder(*dv, u, lands_in, "one"));
    EXPECT_TRUE(in_folder(*dv, u, lands_in, "three"));
    // The rows of gone mail disappear with all three commands. The rows of handled mail go only if
    // the mail was moved; after a read mark they stay and show the new state.
    if (std::string(name) == "mark_read_bulk") {
      EXPECT_EQ(env.column(id, "INBOX", 1, "seen"), 1);
      EXPECT_EQ(env.column(id, "INBOX", 3, "seen"), 1);
    } else {
      EXPECT_FALSE(env.has_row(id, "INBOX", 1));
      EXPECT_FALSE(env.has_row(id, "INBOX", 3));
    }
    // Everything gone: nothing is asked of the server but which are there.
    auto none = run(env.ops(), {{id, "INBOX", 2}, {id, "INBOX", 4}});
    // The same two UIDs are asked for again although their rows are already gone. The answer must
    // be the same, so it cannot depend on a row being present.
    ASSERT_TRUE(none.ok()) << none.error().text;
    EXPECT_EQ(none->done, 0u);
    ASSERT_EQ(none->failed.size(), 1u);
    EXPECT_EQ(none->failed[0].error, kGoneFromInbox);
    drop_imap_session(id);
  }
}

}  // namespace
}  // namespace qd

namespace qd {
namespace {

// A server's OK is not a count: what a bulk command calls done is what the server said it
// took (COPYUID) or, where it does not say, what the folder shows when asked again; what it
// left is named, and what another client expunged meanwhile is named as gone.
TEST(BulkServerAnswers, CountOnlyWhatTheServerTook) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // Describes one server answer and what the command should make of it. Each of the two UIDs ends
  // up as done, gone or kept, and the counts of a case add up to two.
  struct Case {
    const char* name;
    std::string caps;
    std::string move_answer;    // after the tag; empty: the command is a flag change
    std::string present_after;  // what the folder holds of UIDs 1 and 2 when asked again
    std::uint64_t done;
    std::vector<std::int64_t> gone, kept;
  };
  const std::string plus = "IMAP4rev1 AUTH=PLAIN MOVE UIDPLUS LITERAL+";
  // COPYUID lists the UIDVALIDITY of the target folder, the old UIDs and the new ones: "9 1 7"
  // says that UID 1 arrived as UID 7. When it names both messages they count as done, even though
  // the folder listing in that case still shows 1 and 2. Where COPYUID is missing, the listing
  // decides: without UIDPLUS, a listing of just 2 means that 1 was moved and 2 was left.
  const std::vector<Case> cases = {
      {"OK without COPYUID, both still there", plus, "OK done", "1 2", 0, {}, {1, 2}},
      {"No messages found: both expunged meanwhile",
       plus,
       "OK No messages found",
       "",
       0,
       {1, 2},
       {}},
      {"COPYUID names one, the other expunged meanwhile",
       plus,
       "* OK [COPYUID 9 1 7] Moved UIDs.\r\n{tag} OK done",
       "",
       1,
       {2},
       {}},
      {"COPYUID names both",
       plus,
       "* OK [COPYUID 9 1:2 7:8] Moved UIDs.\r\n{tag} OK done",
       "1 2",
       2,
       {},
       {}},
      {"no UIDPLUS: the one that left the folder",
       "IMAP4rev1 AUTH=PLAIN MOVE",
       "OK done",
       "2",
       1,
       {},
       {2}},
      {"a read mark on one expunged meanwhile", plus, "", "1", 1, {2}, {}},
  };
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The first UID SEARCH comes before the action and gets the fake's own answer, so the command
    // goes ahead with both messages. The ones after it are the second look and get present_after.
    // The counter is declared before the server because the handler refers to it.
    std::atomic<int> searches{0};
    FakeImap server(
        cert, key,
        [&](const FakeImap::Command& c) -> std::string {
          if (c.verb == "UID MOVE") {
            // The tag is known only when the command arrives, so "{tag}", five characters, is
            // filled in here. An answer starting with "* " already contains its own final tagged
            // line; any other text gets the tag put in front.
            std::string a = k.move_answer;
            if (const auto at = a.find("{tag}"); at != std::string::npos) a.replace(at, 5, c.tag);
            return a.rfind("* ", 0) == 0 ? a + "\r\n" : c.tag + " " + a + "\r\n";
          }
          // An empty present_after gives "* SEARCH" with no numbers, which is how IMAP says that
          // nothing matched.
          if (c.verb == "UID SEARCH" && ++searches > 1) {
            return "* SEARCH" + (k.present_after.empty() ? "" : " " + k.present_after) + "\r\n" +
                   c.tag + " OK done\r\n";
          }
          return "";
        },
        k.caps);
    Env env;
    const auto id = env.account("127.0.0.1", server.port(),
                                "answers" + std::to_string(round++) + "@example.test", "secret");
    env.row(id, "INBOX", 1);
    env.row(id, "INBOX", 2);
    const std::vector<MsgRef> refs{{id, "INBOX", 1}, {id, "INBOX", 2}};
    auto r = k.move_answer.empty() ? run_task(mark_read_bulk(env.ops(), refs, true))
                                   : run_task(delete_bulk(env.ops(), refs));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->done, k.done);
    // Sorted by kind, so the test does not depend on the order in which the entries for gone and
    // kept messages are reported.
    std::vector<std::int64_t> gone, kept;
    for (const auto& f : r->failed) {
      if (f.kind == "gone") {
        gone.insert(gone.end(), f.uids.begin(), f.uids.end());
        EXPECT_EQ(f.error,
                  "no longer in Inbox on the server \xE2\x80\x94 moved or deleted elsewhere");
      } else {
        kept.insert(kept.end(), f.uids.begin(), f.uids.end());
        EXPECT_EQ(f.error, "Me's mail server answered but left it in Inbox");
      }
    }
    EXPECT_EQ(gone, k.gone);
    EXPECT_EQ(kept, k.kept);
    // The rows of what was taken or is gone went (a read mark stays on its row); what the
    // server left stays as it was.
    for (const std::int64_t uid : {1, 2}) {
      const bool left = std::find(k.kept.begin(), k.kept.end(), uid) != k.kept.end();
      const bool gone_uid = std::find(k.gone.begin(), k.gone.end(), uid) != k.gone.end();
      // After a delete only a kept message still has its row. After a read mark a row goes only if
      // its message is gone. In the case where COPYUID names UID 1 and UID 2 was expunged, neither
      // row is left: one was moved, the other is gone.
      const bool row = k.move_answer.empty() ? !gone_uid : left;
      EXPECT_EQ(env.has_row(id, "INBOX", uid), row) << uid;
      if (k.move_answer.empty() && row) {
        EXPECT_EQ(env.column(id, "INBOX", uid, "seen"), 1);
      }
    }
    drop_imap_session(id);
  }
}

// The single commands by the same answers: a move the server did not take is no success.
TEST(BulkServerAnswers, ASingleMoveTheServerDidNotTakeIsSaid) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // In both rounds the server answers the move with OK. Only the second search differs, and it
  // decides between "gone" and "left where it was".
  for (const bool expunged : {false, true}) {
    SCOPED_TRACE(expunged ? "expunged meanwhile" : "left in the folder");
    std::atomic<int> searches{0};
    FakeImap server(cert, key, [&](const FakeImap::Command& c) -> std::string {
      if (c.verb == "UID MOVE") return c.tag + " OK No messages found\r\n";
      if (c.verb == "UID SEARCH" && ++searches > 1) {
        return std::string("* SEARCH") + (expunged ? "" : " 1") + "\r\n" + c.tag + " OK done\r\n";
      }
      return "";
    });
    Env env;
    const auto id =
        env.account("127.0.0.1", server.port(),
                    std::string("single-") + (expunged ? "x" : "k") + "@example.test", "secret");
    env.row(id, "INBOX", 1);
    auto r = run_task(archive_message(env.ops(), id, "INBOX", 1));
    ASSERT_FALSE(r.ok());
    // Both are errors, but of different kinds: Gone when the second search no longer finds the
    // message, Other when it still lists UID 1.
    EXPECT_EQ(r.error().kind, expunged ? ErrorKind::Gone : ErrorKind::Other);
    if (!expunged) {
      EXPECT_EQ(r.error().text, "Me's mail server answered but left it in Inbox");
    }
    // The row follows what the server holds: removed if the message was expunged, kept if it is
    // still in the folder.
    EXPECT_EQ(env.has_row(id, "INBOX", 1), !expunged);
    drop_imap_session(id);
  }
}

// A snooze asks the server as the other actions do: a message moved elsewhere is not
// snoozed (the snooze would vanish at the next synchronisation), and its row goes; one still
// there is; with the server away the snooze, this program's own, is kept.
TEST(StaleRows, ASnoozeOfMailMovedElsewhereIsRefused) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", msg("moved on the phone")));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("still here")));
  Env env;
  const auto id = env.account(dv->host(), dv->port(), u.address, u.password);
  env.row(id, "INBOX", 1);
  env.row(id, "INBOX", 2);
  ASSERT_EQ(dv->doveadm({"move", "-u", u.address, "Archive", "mailbox", "INBOX", "uid", "1"}), 0);
  // store_if_on_server asks the server first and then runs the given function on the store. The
  // function is not run for a message that is gone, which is why no snooze entry appears for UID 1
  // below.
  const auto snooze = [&](std::int64_t account, std::int64_t uid) {
    return run_task(store_if_on_server(
        env.ops(), "snooze_message", account, "INBOX", uid, [account, uid](sql::Connection& c) {
          return snooze_message(c, {account, "INBOX", uid}, std::nullopt, 4000000000);
        }));
  };
  const auto snoozed = [&](std::int64_t account, std::int64_t uid) {
    return env.store.lock()
        ->query_scalar<std::int64_t>("SELECT COUNT(*) FROM snoozed WHERE account_id=?1 AND uid=?2",
                                     {account, uid})
        .value_or(-1);
  };

  auto moved = snooze(id, 1);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, ErrorKind::Gone);
  // This row has no subject, unlike in the test of the single commands, so the sentence begins
  // with "This message" and not with a quoted title.
  EXPECT_EQ(moved.error().text,
            "This message is no longer in Inbox on the server \xE2\x80\x94 it was moved or deleted "
            "elsewhere");
  EXPECT_EQ(snoozed(id, 1), 0);
  EXPECT_FALSE(env.has_row(id, "INBOX", 1));

  ASSERT_TRUE(snooze(id, 2).ok());
  EXPECT_EQ(snoozed(id, 2), 1);

  // Nothing listens on this port, so the connection fails. That is not an answer about the message
  // and must be treated differently from "gone".
  const auto away = env.account("127.0.0.1", test::free_loopback_port(), "away@example.test", "x");
  env.row(away, "INBOX", 5);
  // The snooze is stored although the check failed, and the log line records that the server could
  // not be asked.
  ASSERT_TRUE(snooze(away, 5).ok());
  EXPECT_EQ(snoozed(away, 5), 1);
  EXPECT_EQ(env.log_lines_starting("snooze_message: stored, IMAP check failed acct=" +
                                   std::to_string(away) + " uid=5: "),
            1u);
  drop_imap_session(id);
}

// What a server or the link said, in the user's words: the account, the folder and the
// reason, whole; the server's own timing chatter left out.
TEST(MailCommands, FailuresAreSaidWithTheAccountTheFolderAndTheReason) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // The folder fails when it is selected, the flag change only when it is stored, so the two
  // errors arise at different steps. Both answers end in Dovecot-style timing figures, which must
  // not reach the user.
  FakeImap server(cert, key, [](const FakeImap::Command& c) -> std::string {
    if (c.verb == "SELECT" && c.line.find("Casa Viva") != std::string::npos) {
      return c.tag +
             " NO [NONEXISTENT] Mailbox doesn't exist: Customers/Casa Viva (0.002 + 0.000 + "
             "0.001 secs).\r\n";
    }
    if (c.verb == "UID STORE") return c.tag + " NO Permission denied (0.001 + 0.000 secs).\r\n";
    return "";
  });
  Env env;
  const std::uint16_t closed = test::free_loopback_port();
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string folder;
    std::string said;
  };
  // The literal is split before "Customers" because a hex escape takes in every hex digit that
  // follows: "\x9CC" would be read as one number. The last case keeps the address and port in the
  // message, since a wrong server setting can be recognised by them.
  const std::vector<Case> cases = {
      {"a folder removed on the server", server.port(), "Customers/Casa Viva",
       "The folder \xE2\x80\x9C"
       "Customers/Casa Viva\xE2\x80\x9D no longer exists on Me's server \xE2\x80\x94 renamed or "
       "deleted elsewhere"},
      {"a refusal with the server's timing", server.port(), "INBOX", "Permission denied"},
      {"no server listening", closed, "INBOX",
       "Couldn't reach Me's mail server (127.0.0.1:" + std::to_string(closed) +
           ": Connection refused)"},
  };
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto id = env.account("127.0.0.1", k.port,
                                "said" + std::to_string(round++) + "@example.test", "secret");
    env.row(id, k.folder, 1);
    auto single = run_task(set_flagged(env.ops(), id, k.folder, 1, true));
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(app_error_display(single.error()), k.said);
    // The row stays in all three cases, even when the folder no longer exists on the server. A
    // refused or unreachable server is not proof that this message is gone.
    EXPECT_TRUE(env.has_row(id, k.folder, 1));
    // A bulk group says it the same way (the fake refuses only flag changes).
    if (k.folder == "INBOX" && k.port == server.port()) {
      auto bulk = run_task(mark_read_bulk(env.ops(), {{id, k.folder, 1}}, true));
      ASSERT_TRUE(bulk.ok()) << bulk.error().text;
      ASSERT_EQ(bulk->failed.size(), 1u);
      EXPECT_EQ(bulk->failed[0].error, k.said);
      // This fake accepts a move out of INBOX, so the delete below would succeed here and have no
      // error to compare.
      continue;
    }
    // In the two remaining cases the command fails while connecting or selecting the folder,
    // before the kind of action matters, so a delete must give the same words as the flag change
    // did.
    auto bulk = run_task(delete_bulk(env.ops(), {{id, k.folder, 1}}));
    ASSERT_TRUE(bulk.ok()) << bulk.error().text;
    ASSERT_EQ(bulk->failed.size(), 1u);
    EXPECT_EQ(bulk->failed[0].error, k.said);
    EXPECT_TRUE(env.has_row(id, k.folder, 1));
    drop_imap_session(id);
  }
}

}  // namespace
}  // namespace qd
