// The send_message command's log lines, answered mark and its failure after a send.
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/account/mail_credentials.hpp"
#include "mail/mime/outgoing_check.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "platform/credentials.hpp"
#include "support/eml_fixtures.hpp"
#include "support/mail_store.hpp"
#include "support/smtp_server.hpp"

namespace qd {
namespace {

// The password, and optionally a store lock poisoned while it is read: after the account
// load and before the answered mark.
class PoisoningCredentials : public CredentialStore {
 public:
  // Null by default, in which case get only hands out the password; a test sets it to the store's
  // own Db to break the lock in the middle of a send.
  std::shared_ptr<Db> poison;
  // The throw has to happen while the guard is alive, because unwinding past a held guard is what
  // poisons the lock. Catching it here lets the password still be returned, so the send itself
  // goes on.
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    if (poison) {
      try {
        auto g = poison->lock();
        throw std::runtime_error("dies holding the lock");
      } catch (const std::runtime_error&) {
      }
    }
    return std::optional<std::string>("secret pass");
  }
  Result<void> set(std::string_view, std::string_view, std::string_view) override { return {}; }
  Result<bool> remove(std::string_view, std::string_view) override { return false; }
};

// A real send against a local SMTP server, with one account in a fresh store.
struct SendHarness {
  // Puts the test server's CA file in SSL_CERT_FILE, where OpenSSL looks for its default trusted
  // certificates, so the STARTTLS handshake can verify the server.
  SendHarness() : ca("SSL_CERT_FILE", server.ca_file().c_str()) {
    creds = std::make_shared<PoisoningCredentials>();
    ctx.db = store.db();
    ctx.credentials = creds;
    account = store.add_account();
    store.exec("UPDATE accounts SET smtp_host='127.0.0.1', smtp_port=?1 WHERE id=?2",
               {server.starttls_port(), account});
  }
  // Filing the Sent copy is replaced by a no-op, which leaves the SMTP exchange, the log and the
  // answered mark as what is tested. The deps are built anew for each call.
  Result<void> send(const SendInput& in) {
    SmtpDeps d = smtp_deps_for(ctx);
    d.sent_copy = [](AccountRecord, std::shared_ptr<const std::string>) {};
    return test::run_task(send_message(ctx, d, in));
  }
  // The smallest input that sends; cc, bcc, html, in_reply_to and attachments stay unset for a
  // test to fill in.
  SendInput input() const {
    SendInput in;
    in.account_id = account;
    in.to = "bob@example.com";
    in.subject = "s";
    in.body = "b";
    return in;
  }

  // Must stay declared before ca: members are initialised in declaration order, and ca's
  // initialiser calls server.ca_file().
  test::SmtpServer server;
  test::ScopedEnv ca;
  test::MailStore store;
  std::shared_ptr<PoisoningCredentials> creds;
  TaskContext ctx;
  std::int64_t account = 0;
};

TEST(SendMessage, LogLinesAndTheAnsweredMark) {
  SendHarness h;
  const auto answered = h.store.add({.account_id = h.account, .uid = 12});
  SendInput in = h.input();
  in.cc = "c@example.com";
  in.html = "<p>b</p>";
  in.in_reply_to = "<12@example.com>";
  // 4096 base64 characters decode to 4096 / 4 * 3 = 3072 bytes, logged as 3 KB. The 1364
  // characters of the second mail give 1023 bytes, logged as 0 KB, which shows that the figure is
  // rounded down.
  in.attachments = {{"a.bin", "application/octet-stream", std::string(4096, 'A')}};
  ASSERT_TRUE(h.send(in).ok());

  SendInput tiny = h.input();
  // Present but empty, and still logged as bcc=yes: the line tells whether the field was set,
  // without giving its content. The unset cc is logged as "-".
  tiny.bcc = "";
  // A reply to a message the store does not hold must still send without error.
  tiny.in_reply_to = "<nothing@example.com>";
  tiny.attachments = {{"t.bin", "application/octet-stream", std::string(1364, 'A')}};
  ASSERT_TRUE(h.send(tiny).ok());

  const auto lines = h.store.log_lines();
  const std::string tag = "send_message[" + std::to_string(h.account) + "]: ";
  const std::string via = " via 127.0.0.1:" + std::to_string(h.server.starttls_port());
  // Each send writes two lines, one before and one after, so the last four belong to this test;
  // they are counted from the end because earlier lines may exist.
  ASSERT_GE(lines.size(), 4u);
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 4], tag +
                              "to='bob@example.com' cc=c@example.com bcc=no html=true "
                              "attachments=1 (~3 KB decoded)" +
                              via);
  // The duration varies from run to run, so the text before and after it is checked separately.
  EXPECT_EQ(lines[n - 3].rfind(tag + "sent OK in ", 0), 0u);
  EXPECT_TRUE(lines[n - 3].ends_with("ms (Sent-copy files in background)"));
  EXPECT_EQ(lines[n - 2], tag +
                              "to='bob@example.com' cc=- bcc=yes html=false attachments=1 "
                              "(~0 KB decoded)" +
                              via);
  auto g = h.store.lock();
  EXPECT_EQ(*g->query_scalar<std::int64_t>("SELECT answered FROM messages WHERE id=?1", {answered}),
            1);
  // Only a lower bound, since the exact time is not known; it still fails on a zero or unset time.
  EXPECT_GT(*g->query_scalar<std::int64_t>(
                "SELECT CAST(answered_at AS INTEGER) FROM messages WHERE id=?1", {answered}),
            1700000000);
}

TEST(SendMessage, FailureIsLoggedAndReturned) {
  SendHarness h;
  // Overrides the port set by the harness constructor, so the connection is refused.
  h.store.exec("UPDATE accounts SET smtp_port=1 WHERE id=?1", {h.account});  // nobody listens
  SendInput in = h.input();
  auto sent = h.send(in);
  ASSERT_FALSE(sent.ok());
  const auto lines = h.store.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("send_message[" + std::to_string(h.account) + "]: FAILED after ", 0),
            0u);
  // The log line has to end with the very text the caller gets, so that both describe the same
  // failure.
  EXPECT_TRUE(lines.back().ends_with("ms: " + app_error_display(sent.error())));

  // An account id that does not exist fails at the account lookup and reports the database's own
  // error.
  SendInput unknown = h.input();
  unknown.account_id = 4242;
  auto none = h.send(unknown);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(app_error_display(none.error()), "database error: Query returned no rows");
}

// Line breaks in an address field would add recipients or header lines ("a@x\r\nBcc: b@y"
// reaches b@y through the header's group syntax); a bare word would go out as a recipient.
TEST(SendMessage, AddressFieldsThatWouldAddRecipientsAreRefusedBeforeAnythingIsSent) {
  SendHarness h;
  struct Case {
    std::string to, cc, bcc, sender_name;
    // Compared twice, with the returned error and with the end of the log line.
    std::string want;
  };
  const std::string line_break(kRecipientsLineBreakText);
  // A NUL counts as a line break here; the explicit 27 (13 + 1 + 13) keeps the text after it in
  // the string. A trailing "\r\n" is refused too, not trimmed. A recipient without a domain is
  // quoted without its brackets and cut after eight characters, so "postmaster-of-everything"
  // shows as "postmast…".
  const std::vector<Case> cases = {
      {"a@example.com\r\nBcc: b@example.org", "", "", "Me", line_break},
      {"a@example.com>\r\nRCPT TO:<c@example.org", "", "", "Me", line_break},
      {"a@example.com\nb@example.org", "", "", "Me", line_break},
      {std::string("a@example.com\0b@example.org", 27), "", "", "Me", line_break},
      {"a@example.com", "c@example.com\r\n", "", "Me", line_break},
      {"a@example.com", "", "d@example.org\rX-Evil: 1", "Me", line_break},
      {"a@example.com", "", "", "Me\r\nBcc: e@example.org", std::string(kSenderNameLineBreakText)},
      {"bob", "", "", "Me", "a recipient has no domain: bob"},
      {"a@example.com", "Team <carol>", "", "Me", "a recipient has no domain: carol"},
      {"a@example.com", "", "d@example.com, dave", "Me", "a recipient has no domain: dave"},
      {"postmaster-of-everything", "", "", "Me", "a recipient has no domain: postmast…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " | " + c.cc + " | " + c.bcc + " | " + c.sender_name);
    // The sender name is read from the account row, not from SendInput, so the row is rewritten
    // for each case.
    h.store.exec("UPDATE accounts SET name=?1 WHERE id=?2", {c.sender_name, h.account});
    SendInput in = h.input();
    in.to = c.to;
    // Left unset when empty, so a case exercises just the fields it names.
    if (!c.cc.empty()) in.cc = c.cc;
    if (!c.bcc.empty()) in.bcc = c.bcc;
    auto sent = h.send(in);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(app_error_display(sent.error()), c.want);
    // The refused fields never reach the log either.
    const auto lines = h.store.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "send_message[" + std::to_string(h.account) + "]: refused: " + c.want);
  }
  // Checked after all cases: not one of them may have left a message with the server.
  EXPECT_TRUE(h.server.spool().empty());
}

// In a subject a NUL is removed and the mail goes out, whereas the same byte in an address field
// refuses the whole send.
TEST(SendMessage, NulIsStrippedFromHeadersAndAGroupStillReachesItsMembers) {
  SendHarness h;
  SendInput in = h.input();
  in.to = "Ann <ann@example.com>, Team: b@example.com, c@example.com;";
  // Length 11 is 5 + 1 + 5; without it the string would end at the NUL and the test would send
  // just "price".
  in.subject = std::string("price\0 list", 11);
  ASSERT_TRUE(h.send(in).ok());
  const auto spool = h.server.spool();
  ASSERT_EQ(spool.size(), 1u);
  std::vector<std::string> rcpts = spool[0].rcpt_tos;
  // Sorted because the order of the RCPT commands is not part of what is checked.
  std::sort(rcpts.begin(), rcpts.end());
  EXPECT_EQ(rcpts, (std::vector<std::string>{"ann@example.com", "b@example.com", "c@example.com"}));
  const std::string& data = spool[0].data;
  EXPECT_EQ(data.find('\0'), std::string::npos);
  EXPECT_NE(data.find("Subject: price list\r\n"), std::string::npos) << data.substr(0, 400);
}

// Once the server has accepted the mail, an error would invite the user to send it again. A failed
// answered mark is therefore only logged, and the spool must hold exactly one message.
TEST(SendMessage, SentMailIsSuccessEvenWhenTheMarkCannotBeWritten) {
  SendHarness h;
  h.store.add({.account_id = h.account, .uid = 3});
  // Set after the row is added; from here on, the next password lookup poisons the store's lock.
  h.creds->poison = h.store.db();
  SendInput in = h.input();
  in.in_reply_to = "<3@example.com>";
  auto sent = h.send(in);
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_EQ(h.server.spool().size(), 1u);
  const auto lines = h.store.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "send_message[" + std::to_string(h.account) +
                              "]: sent, but couldn't mark the reply answered (poisoned lock: "
                              "another task failed inside)");
}

}  // namespace
}  // namespace qd
