// The Sent copy in Dovecot after a send through aiosmtpd: the very bytes that went out (and a
// blind copy's Bcc line), marked \Seen; a copy that cannot be made leaves the send successful.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/account/mail_credentials.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "platform/credentials.hpp"
#include "support/dovecot.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"
#include "support/sent_copies.hpp"
#include "support/smtp_server.hpp"
#include "support/trust_bundle.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;

struct SentFolder {
  std::vector<std::string> flags;
  std::optional<std::string> raw;
  std::size_t count = 0;
};

// The Sent folder as our own client reads it.
SentFolder read_sent(const test::Dovecot& dv, const test::MailUser& u) {
  SentFolder out;
  imap::ConnectParams p{dv.host(), dv.port(), u.address, u.password, {}};
  auto c = test::run_task(imap::Client::connect(p));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  if (!c) return out;
  auto uids = test::run_task((*c)->uid_search("Sent", {}));
  if (!uids || uids->empty()) return out;
  out.count = uids->size();
  auto fetched = test::run_task((*c)->uid_fetch("Sent", {uids->front()}));
  if (fetched && !fetched->empty()) out.flags = fetched->front().flags;
  auto raw = test::run_task((*c)->peek("Sent", uids->front()));
  if (raw) out.raw = *raw;
  return out;
}

struct Fixture {
  test::Dovecot* dv;
  test::MailUser user;
  test::SmtpServer smtp;
  test::TrustBundle cas;
  std::shared_ptr<CredentialStore> creds = make_memory_store();

  explicit Fixture(test::Dovecot* d, test::MailUser u)
      : dv(d), user(u), smtp(options(u)), cas{d->ca_file(), smtp.ca_file()} {
    EXPECT_TRUE(keyring_set_password(*creds, user.address, user.password).ok());
  }
  static test::SmtpServerOptions options(const test::MailUser& u) {
    test::SmtpServerOptions o;
    o.user = u.address;
    o.password = u.password;
    return o;
  }
  AccountRecord account() const {
    AccountRecord a;
    a.id = 1;
    a.name = "Me";
    a.email = user.address;
    a.imap_host = dv->host();
    a.imap_port = dv->port();
    a.smtp_host = "127.0.0.1";
    a.smtp_port = static_cast<std::uint16_t>(smtp.starttls_port());
    a.secret_ref = user.address;
    return a;
  }
  SmtpDeps deps() const {
    SmtpDeps d;
    d.credentials = creds;
    d.mime.clock = Clock::fixed(1700000000);
    return d;  // no sent_copy hook: the real append_to_sent
  }
};

SendInput mail() {
  SendInput in;
  in.account_id = 1;
  in.to = "Bob <bob@example.com>";
  in.subject = "Quarterly figures";
  in.body = "line one\n.a line with a leading dot\nend";
  in.html = "<p>line one</p>";
  in.attachments.push_back({"figures.csv", "text/csv", "YSxiLGMKMSwyLDMK"});
  return in;
}

// The copy is marked \Seen, so other devices do not show one's own mail as new; a blind copy's
// Bcc line is in the filed copy alone, never in what crossed the wire.
TEST(SentCopyDovecot, HoldsTheSentBytesSeenWithTheBccLineOnlyInTheCopy) {
  QD_REQUIRE_DOVECOT(dv);
  struct Case {
    const char* name;
    std::optional<std::string> bcc;
    const char* bcc_line;  // what the copy holds besides the sent bytes
  };
  const Case cases[] = {
      {"no bcc", std::nullopt, ""},
      {"bcc", "Carol Ek <carol@example.com>, dan@example.com",
       "Bcc: Carol Ek <carol@example.com>, dan@example.com\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(dv, dv->new_user(true));
    SendInput in = mail();
    in.bcc = c.bcc;
    auto sent = test::run_task(smtp_send(f.deps(), f.account(), in));
    ASSERT_TRUE(sent.ok()) << sent.error().text;

    ASSERT_TRUE(test::sent_copies_ended(f.creds, 1)) << "the Sent copy never ended";
    const SentFolder s = read_sent(*dv, f.user);
    ASSERT_EQ(s.count, 1u);
    ASSERT_TRUE(s.raw);
    const auto spool = f.smtp.spool();
    ASSERT_EQ(spool.size(), 1u);
    // The spool holds what crossed the wire, save the end-of-data line ending.
    std::string wire = spool[0].data;
    std::string copy = *s.raw;
    for (auto* t : {&wire, &copy})
      while (t->ends_with("\r\n")) t->resize(t->size() - 2);
    EXPECT_EQ(wire.find("Bcc:"), std::string::npos) << "the wire never carries Bcc";
    EXPECT_EQ(wire.find("carol@"), std::string::npos);
    if (*c.bcc_line) {
      const auto at = copy.find(c.bcc_line);
      ASSERT_NE(at, std::string::npos) << copy.substr(0, 600);
      EXPECT_LT(at, copy.find("\r\n\r\n")) << "in the head";
      copy.erase(at, std::string(c.bcc_line).size());
      EXPECT_EQ(spool[0].rcpt_tos.size(), 3u);
    }
    EXPECT_EQ(copy, wire);
    EXPECT_NE(copy.find("Subject: Quarterly figures"), std::string::npos);
    // \Recent is the server's session flag, not one the APPEND set.
    std::string flags;
    for (const auto& fl : s.flags)
      if (fl != "\\Recent") flags += fl + " ";
    EXPECT_EQ(flags, "\\Seen ");
  }
}

TEST(SentCopyDovecot, AFailingCopyLeavesTheSendSuccessfulAndSaysNothing) {
  QD_REQUIRE_DOVECOT(dv);
  test::MailStore store;  // a data folder, so a stray log line would show
  Fixture f(dv, dv->new_user(true));
  // The IMAP side points at a server that speaks no IMAP; SMTP is as before.
  AccountRecord other_user = f.account();
  other_user.imap_port = static_cast<std::uint16_t>(f.smtp.starttls_port());

  // The copy's own failure is visible to the awaitable form...
  auto direct = test::run_task(
      file_sent_copy(other_user, f.creds, std::make_shared<const std::string>("x\r\n"), [] {
        imap::ClientLimits l;
        l.login = 5s;
        return l;
      }()));
  EXPECT_FALSE(direct.ok());

  // ...and never reaches the sender.
  auto sent = test::run_task(smtp_send(f.deps(), other_user, mail()));
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_EQ(f.smtp.spool().size(), 1u);
  // Once the copy has ended, a word it logged would be in the log.
  ASSERT_TRUE(test::sent_copies_ended(f.creds, 1)) << "the Sent copy never ended";
  EXPECT_EQ(read_sent(*dv, f.user).count, 0u);
  for (const auto& line : store.log_lines())
    EXPECT_EQ(line.find("Sent"), std::string::npos) << line;
}

}  // namespace
}  // namespace qd
