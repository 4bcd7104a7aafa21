// A Sent copy the IMAP server cannot take when the mail goes out waits in the store and is
// filed by a later worker pass once the server is back: one copy in Sent, also when an earlier
// APPEND landed without its answer and across a restart; meanwhile the store's SENT shows the
// message, and the server's copy takes its place when Sent is synchronised.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/account/mail_credentials.hpp"
#include "mail/smtp/sent_copies.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/dovecot.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"
#include "support/sent_copies.hpp"
#include "support/smtp_server.hpp"
#include "support/trust_bundle.hpp"
#include "worker/background_worker.hpp"

namespace qd {
namespace {

test::SmtpServerOptions smtp_login(const test::MailUser& u) {
  test::SmtpServerOptions o;
  o.user = u.address;
  o.password = u.password;
  return o;
}

SendInput mail(const std::string& subject) {
  SendInput in;
  in.account_id = 1;
  in.to = "Bob Lind <bob@example.com>";
  in.subject = subject;
  in.body = "The figures are attached.\n.a line with a leading dot";
  in.attachments.push_back({"figures.csv", "text/csv", "YSxiLGMKMSwyLDMK"});
  return in;
}

struct SentRow {
  std::int64_t uid = 0;
  std::string subject, to, body;
  bool seen = false;
};

// A second Dovecot that the test stops and starts, an SMTP server taking the same login, and
// the account in a store of its own.
struct KeptCopyFixture {
  explicit KeptCopyFixture(test::Dovecot& own)
      : dv(own),
        user(own.new_user(true)),
        smtp(smtp_login(user)),
        cas{own.ca_file(), smtp.ca_file()} {
    EXPECT_TRUE(keyring_set_password(*creds, user.address, user.password).ok());
    auto g = store.lock();
    EXPECT_TRUE(g->execute("INSERT INTO accounts (id, name, email, imap_host, imap_port, "
                           "smtp_host, smtp_port, secret_ref) VALUES (1, 'Me', ?1, ?2, ?3, "
                           "'127.0.0.1', ?4, ?1)",
                           {user.address, dv.host(), static_cast<std::int64_t>(dv.port()),
                            static_cast<std::int64_t>(smtp.starttls_port())})
                    .ok());
    ctx.db = store.db();
    ctx.credentials = creds;
  }

  AccountRecord account() {
    auto g = store.lock();
    return load_account(g.conn(), 1).value();
  }
  SmtpDeps deps() const {
    SmtpDeps d = smtp_deps_for(ctx);
    return d;
  }
  // Sends and waits until the first try at the copy has ended.
  void send(const std::string& subject) {
    auto sent = test::run_task(smtp_send(deps(), account(), mail(subject)));
    ASSERT_TRUE(sent.ok()) << sent.error().text;
    ASSERT_TRUE(test::sent_copies_ended(creds, 2)) << "the first try never ended";
  }
  std::size_t pass() { return test::run_task(file_due_sent_copies(ctx, SentCopyRetry{{}, {}})); }

  // The server's Sent folder: the Message-ID of each message.
  std::vector<std::string> server_sent() const {
    std::vector<std::string> ids;
    std::istringstream out(dv.fetch(user, "hdr.message-id", "Sent"));
    for (std::string line; std::getline(out, line);)
      if (auto at = line.find('<'); at != std::string::npos) ids.push_back(line.substr(at));
    return ids;
  }
  std::int64_t waiting() const {
    auto g = store.lock();
    return g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM sent_copies").value();
  }
  std::vector<SentRow> sent_rows() const {
    auto g = store.lock();
    return g
        ->query_map(
            "SELECT uid, subject, to_addrs, COALESCE(body_text,''), seen FROM messages "
            "WHERE account_id=1 AND folder='SENT' ORDER BY uid",
            {},
            [](const sql::Row& r) -> Result<SentRow> {
              return SentRow{*r.get<std::int64_t>(0), *r.get<std::string>(1),
                             *r.get<std::string>(2), *r.get<std::string>(3), *r.get<bool>(4)};
            })
        .value();
  }

  test::Dovecot& dv;
  test::MailUser user;
  test::SmtpServer smtp;
  test::TrustBundle cas;
  std::shared_ptr<CredentialStore> creds = make_memory_store();
  test::MailStore store;
  TaskContext ctx;
};

TEST(SentCopyKept, AServerDownAtSendGetsExactlyOneCopyOnceItIsBack) {
  QD_REQUIRE_DOVECOT(shared);
  std::string why;
  auto own = test::Dovecot::another(*shared, &why);
  if (!own) QD_MISSING_TOOL("a second Dovecot: " << why);

  struct Case {
    const char* name;
    bool answer_lost;  // the APPEND landed, its answer did not
    bool restart;      // the program ends and the store is opened again
  };
  const Case cases[] = {
      {"back", false, false},
      {"answer lost", true, false},
      {"restart", false, true},
      {"answer lost, restart", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptCopyFixture f(*own);
    own->stop();
    f.send(std::string("Figures ") + c.name);
    ASSERT_EQ(f.smtp.spool().size(), 1u) << "the mail itself went out";
    ASSERT_EQ(f.waiting(), 1);

    // Meanwhile SENT shows the message, read, with its body, under a UID no server gives.
    auto rows = f.sent_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(rows[0].uid, 0);
    EXPECT_EQ(rows[0].subject, std::string("Figures ") + c.name);
    EXPECT_NE(rows[0].to.find("bob@example.com"), std::string::npos) << rows[0].to;
    EXPECT_NE(rows[0].body.find("The figures are attached."), std::string::npos);
    EXPECT_TRUE(rows[0].seen);
    // A pass while the server is still down changes nothing but the count of tries.
    EXPECT_EQ(f.pass(), 0u);
    EXPECT_EQ(f.waiting(), 1);
    EXPECT_EQ(f.sent_rows().size(), 1u);

    ASSERT_TRUE(own->start_again(&why)) << why;
    const std::string wire = f.smtp.spool()[0].data;
    if (c.answer_lost) {
      ASSERT_TRUE(own->save(f.user, "Sent", wire));
    }
    if (c.restart) {
      // A second opening of the same file, as the next start makes it.
      auto again = setup_store(f.store.dir() / "data");
      ASSERT_TRUE(again.ok()) << again.error().text;
      f.ctx.db = *again;
      EXPECT_EQ(f.waiting(), 1);
    }
    EXPECT_EQ(f.pass(), 1u);
    EXPECT_EQ(f.waiting(), 0);
    const auto ids = f.server_sent();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(wire.find("Message-ID: " + ids[0]), std::string::npos);
    // Another pass has nothing left to file.
    EXPECT_EQ(f.pass(), 0u);
    EXPECT_EQ(f.server_sent().size(), 1u);

    // The synchronisation brings the server's copy, which takes the stand-in's place.
    auto synced = test::run_task(sync_sent(f.ctx, 1));
    ASSERT_TRUE(synced.ok()) << synced.error().text;
    rows = f.sent_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0].uid, 0);
  }
}

// After an outage long enough for the pause between tries to grow, the copy lands in the
// worker's round whose synchronisation of the account works again, not an hour later.
TEST(SentCopyKept, AWaitingCopyIsFiledInTheRoundWhoseSyncWorksAgain) {
  QD_REQUIRE_DOVECOT(shared);
  std::string why;
  auto own = test::Dovecot::another(*shared, &why);
  if (!own) QD_MISSING_TOOL("a second Dovecot: " << why);
  KeptCopyFixture f(*own);
  own->stop();
  f.send("Figures after the outage");
  ASSERT_EQ(f.waiting(), 1);

  WorkerConfig cfg;
  cfg.period = std::chrono::hours(1);
  WorkerSteps steps = default_worker_steps(f.ctx, cfg);
  steps.wake_snoozes = nullptr;
  steps.send = nullptr;
  steps.outreach = nullptr;
  const auto next_try = [&f] {
    auto g = f.store.lock();
    return g
        ->query_scalar<std::int64_t>(
            "SELECT next_try_at - strftime('%s','now') FROM "
            "sent_copies")
        .value();
  };
  // Down: the inbox fails, and so does the copy, which now waits about an hour.
  test::run_task(run_worker_cycle(f.ctx, steps));
  ASSERT_EQ(f.waiting(), 1);
  EXPECT_GT(next_try(), 1800) << next_try();
  test::run_task(run_worker_cycle(f.ctx, steps));
  EXPECT_EQ(f.waiting(), 1);

  ASSERT_TRUE(own->start_again(&why)) << why;
  EXPECT_TRUE(f.server_sent().empty());
  test::run_task(run_worker_cycle(f.ctx, steps));
  EXPECT_EQ(f.waiting(), 0);
  EXPECT_EQ(f.server_sent().size(), 1u);
  // The rounds after it find nothing to file.
  test::run_task(run_worker_cycle(f.ctx, steps));
  EXPECT_EQ(f.server_sent().size(), 1u);
}

TEST(SentCopyKept, ACopyTheServerTakesAtOnceLeavesNothingWaiting) {
  QD_REQUIRE_DOVECOT(shared);
  std::string why;
  auto own = test::Dovecot::another(*shared, &why);
  if (!own) QD_MISSING_TOOL("a second Dovecot: " << why);
  KeptCopyFixture f(*own);
  f.send("Figures at once");
  EXPECT_EQ(f.waiting(), 0);
  EXPECT_EQ(f.server_sent().size(), 1u);
  EXPECT_TRUE(f.sent_rows().empty()) << "no stand-in for a copy that landed";
  EXPECT_EQ(f.pass(), 0u);
  EXPECT_EQ(f.server_sent().size(), 1u);
}

TEST(SentCopyKept, AccountsWhoseServerFilesItsOwnKeepNothing) {
  test::MailStore store;
  test::SmtpServer smtp;
  test::ScopedEnv trust("SSL_CERT_FILE", smtp.ca_file().c_str());
  auto creds = make_memory_store();
  ASSERT_TRUE(keyring_set_password(*creds, "me@example.com", "secret pass").ok());
  AccountRecord a;
  a.id = store.add_account();
  a.name = "Me";
  a.email = "me@example.com";
  a.imap_host = "imap.gmail.com";
  a.smtp_host = "127.0.0.1";
  a.smtp_port = static_cast<std::uint16_t>(smtp.starttls_port());
  a.secret_ref = "me@example.com";
  TaskContext ctx;
  ctx.db = store.db();
  ctx.credentials = creds;
  SendInput in = mail("Figures by Gmail");
  in.account_id = a.id;
  auto sent = test::run_task(smtp_send(smtp_deps_for(ctx), a, in));
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_EQ(smtp.spool().size(), 1u);
  EXPECT_TRUE(test::sent_copies_ended(creds, 2));
  auto g = store.lock();
  EXPECT_EQ(g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM sent_copies").value(), 0);
  EXPECT_EQ(
      g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE folder='SENT'").value(),
      0);
}

}  // namespace
}  // namespace qd
