// The flag, move and delete commands through the dispatcher: argument keys, replies, errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ipc/command_harness.hpp"
#include "ipc/dispatcher.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/account/mail_credentials.hpp"
#include "support/dovecot.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

// Runs the flag, bulk-read, archive and delete commands against a Dovecot mailbox and checks the
// replies, and after each change the server's own state too. One message is saved on the server
// and mirrored as a row in the local store, the password goes into an in-memory credential store,
// and the dispatcher reaches both stores through App. The successful changes all act on that one
// message, so the delete has to come last.
test::Answer call_op(ipc::Dispatcher& d, const std::string& name, const nlohmann::json& args) {
  return test::await_command(d, name, args);
}

TEST(OpsCommands, ThroughTheDispatcher) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", "Subject: hello\r\n\r\nx\r\n"));
  test::MailStore s;
  const std::int64_t acc = 32000;
  // Parameter ?2 fills both email and secret_ref, the same address the password is saved under
  // below.
  s.exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, secret_ref) VALUES "
      "(?1, 'Me', ?2, ?3, ?4, ?2)",
      {acc, u.address, dv->host(), static_cast<std::int64_t>(dv->port())});
  // The uid must match the server's: the message saved above is the first in a new user's INBOX,
  // hence 1.
  s.add({.account_id = acc, .uid = 1});
  App app;
  app.manage(s.db());
  app.credentials = make_memory_store();
  ASSERT_TRUE(keyring_set_password(*app.credentials, u.address, u.password).ok());
  ipc::Dispatcher d(app);

  auto star = call_op(d, "set_flagged",
                      {{"accountId", acc}, {"folder", "INBOX"}, {"uid", 1}, {"flagged", true}});
  ASSERT_TRUE(star.ok) << star.error;
  EXPECT_TRUE(star.value.is_null());
  EXPECT_NE(dv->fetch(u, "flags", "INBOX", "uid 1").find("\\Flagged"), std::string::npos);

  auto bulk =
      call_op(d, "mark_read_bulk",
              {{"refs", {{{"account_id", acc}, {"folder", "INBOX"}, {"uid", 1}}}}, {"seen", true}});
  ASSERT_TRUE(bulk.ok) << bulk.error;
  EXPECT_EQ(bulk.value, (nlohmann::json{{"done", 1}, {"failed", nlohmann::json::array()}}));
  EXPECT_NE(dv->fetch(u, "flags", "INBOX", "uid 1").find("\\Seen"), std::string::npos);

  auto empty = call_op(d, "delete_bulk", {{"refs", nlohmann::json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, (nlohmann::json{{"done", 0}, {"failed", nlohmann::json::array()}}));

  // A CR LF inside a folder name would end an IMAP command line early, so the name must be refused
  // with this error.
  auto bad = call_op(d, "archive_message", {{"accountId", acc}, {"folder", "A\r\nB"}, {"uid", 1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "folder name contains a line break or NUL character");

  auto gone = call_op(d, "delete_message", {{"accountId", acc}, {"folder", "INBOX"}, {"uid", 1}});
  ASSERT_TRUE(gone.ok) << gone.error;
  // The moved message is looked up by subject, because a uid belongs to one mailbox and may differ
  // in Trash.
  EXPECT_NE(dv->fetch(u, "hdr.subject", "Trash").find("hello"), std::string::npos);
  drop_imap_session(acc);
}

}  // namespace
}  // namespace qd
