// A server whose refusal of the login quotes the command line: every path that shows the
// login's failure names the refusal without the password in any form it went out in.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "mail/account/account_record.hpp"
#include "mail/account/connection_test.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/base64.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using test::FakeImap;
using test::run_task;

const std::string kUser = "me@example.test";
// Sent quoted, with both characters a quoted string escapes.
const std::string kQuotedPassword = "pa\"ss\\word-7391";
// Sent as a literal (8-bit).
const std::string kLiteralPassword = "Pässwört-9Zq!Lm";

// Answers the login with `keyword`, quoting everything the client sent for it: the command
// line and, for a literal, the line that carried the literal.
FakeImap::Handler quoting(const std::string& keyword) {
  auto pending = std::make_shared<std::map<int, FakeImap::Command>>();
  auto mu = std::make_shared<std::mutex>();
  return [=](const FakeImap::Command& c) -> std::string {
    std::lock_guard lk(*mu);
    if (auto it = pending->find(c.connection); it != pending->end()) {
      const FakeImap::Command login = it->second;
      pending->erase(it);
      return (keyword == "BYE" ? "* BYE" : login.tag + " " + keyword) + " refused: " + login.line +
             " " + c.line + "\r\n";
    }
    if (c.verb != "LOGIN" && c.verb != "AUTHENTICATE") return "";
    if (c.line.ends_with("+}")) {  // the literal's bytes follow on the next line
      (*pending)[c.connection] = c;
      return FakeImap::kStall;
    }
    return (keyword == "BYE" ? "* BYE" : c.tag + " " + keyword) + " refused: " + c.line + "\r\n";
  };
}

// The forms the password went out in, and every run of 6 of its characters.
std::vector<std::string> password_forms(const std::string& pw) {
  std::string quoted = "\"";
  for (char ch : pw) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  std::vector<std::string> out{
      quoted + "\"", test::b64_of(std::string(1, '\0') + kUser + std::string(1, '\0') + pw)};
  for (std::size_t i = 0; i + 6 <= pw.size(); ++i) out.push_back(pw.substr(i, 6));
  return out;
}

void expect_no_password(const std::string& text, const std::string& pw, const std::string& what) {
  for (const auto& form : password_forms(pw))
    EXPECT_EQ(text.find(form), std::string::npos) << what << " shows \"" << form << "\": " << text;
}

TEST(LoginRefusal, QuotingTheCommandLineShowsNoPasswordOnAnyPath) {
  QD_REQUIRE_DOVECOT(dv);
  const std::string plain_caps = "IMAP4rev1 AUTH=PLAIN MOVE UIDPLUS LITERAL+";
  struct Server {
    const char* what;
    std::string keyword;
    std::string caps;
    std::string password;
  };
  const Server servers[] = {
      {"NO to LOGIN, quoted", "NO", plain_caps, kQuotedPassword},
      {"BAD to LOGIN, quoted", "BAD", plain_caps, kQuotedPassword},
      {"BYE to LOGIN, quoted", "BYE", plain_caps, kQuotedPassword},
      {"NO to LOGIN, literal", "NO", plain_caps, kLiteralPassword},
      {"BAD to LOGIN, literal", "BAD", plain_caps, kLiteralPassword},
      {"NO to AUTHENTICATE", "NO", "IMAP4rev1 AUTH=PLAIN LOGINDISABLED MOVE UIDPLUS",
       kQuotedPassword},
      {"BAD to AUTHENTICATE", "BAD", "IMAP4rev1 AUTH=PLAIN LOGINDISABLED MOVE UIDPLUS",
       kLiteralPassword},
  };
  using Path =
      Result<std::string> (*)(test::SyncHarness&, std::int64_t, std::uint16_t, const std::string&);
  struct Route {
    const char* what;
    Path run;
    const char* said = "imap error: login failed: ";  // how the error says it
  };
  const Route routes[] = {
      {"sync_account",
       [](test::SyncHarness& h, std::int64_t id, std::uint16_t, const std::string&) {
         auto r = run_task(sync_folder("INBOX", id, 300, h.ctx));
         return r ? Result<std::string>("synced") : Result<std::string>(r.error());
       }},
      {"deep sync",
       [](test::SyncHarness& h, std::int64_t, std::uint16_t, const std::string&) {
         auto r = run_task(deep_sync(h.ctx));
         return r ? Result<std::string>("synced") : Result<std::string>(r.error());
       },
       "0 messages mirrored, but Inbox and Sent of Fake could not be read: Fake's mail server "
       "refused the sign-in ("},
      {"connection test",
       [](test::SyncHarness&, std::int64_t, std::uint16_t port, const std::string& pw) {
         NewAccount in{"Fake", kUser, "127.0.0.1", port, "smtp.invalid", 465, pw};
         auto r = run_task(test_account(in));
         return r ? Result<std::string>("listed") : Result<std::string>(r.error());
       }},
      {"cached session",
       [](test::SyncHarness& h, std::int64_t id, std::uint16_t, const std::string&) {
         AccountRecord account;
         {
           auto g = h.store.lock();
           account = *load_account(g.conn(), id);
         }
         auto r = run_task(imap_set_flagged(account, h.ctx.credentials, "INBOX", 1, true));
         return r ? Result<std::string>("flagged") : Result<std::string>(r.error());
       }},
  };
  for (const auto& s : servers) {
    for (const auto& route : routes) {
      const std::string what = std::string(route.what) + ", " + s.what;
      SCOPED_TRACE(what);
      auto [cert, key] = dv->make_cert("127.0.0.1", true);
      FakeImap server(cert, key, quoting(s.keyword), s.caps);
      test::SyncHarness h;
      std::int64_t id = 0;
      {
        auto g = h.store.lock();
        ASSERT_TRUE(g->execute("INSERT INTO accounts (name, email, imap_host, imap_port, "
                               "smtp_host, smtp_port, secret_ref) VALUES ('Fake', ?1, "
                               "'127.0.0.1', ?2, 'smtp.invalid', 465, ?1)",
                               {kUser, static_cast<std::int64_t>(server.port())})
                        .ok());
        id = g->last_insert_id();
      }
      ASSERT_TRUE(keyring_set_password(*h.ctx.credentials, kUser, s.password).ok());

      auto r = route.run(h, id, server.port(), s.password);
      ASSERT_FALSE(r.ok()) << *r;
      const std::string shown = app_error_display(r.error());
      EXPECT_EQ(shown.rfind(route.said, 0), 0u) << shown;
      // The refusal itself stays readable: only the password is taken out.
      EXPECT_NE(shown.find("refused: "), std::string::npos) << shown;
      EXPECT_NE(shown.find("[hidden]"), std::string::npos) << shown;
      expect_no_password(shown, s.password, "the error");
      for (const auto& line : h.store.log_lines()) expect_no_password(line, s.password, "the log");
    }
  }
}

}  // namespace
}  // namespace qd
