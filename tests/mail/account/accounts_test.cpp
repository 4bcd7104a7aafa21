// Account and signature commands against a real store and a private Secret Service.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ipc/command_harness.hpp"
#include "mail/account/accounts.hpp"
#include "mail/account/imap_session_cache.hpp"
#include "mail/account/mail_credentials.hpp"
#include "support/refusing_removals.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::CommandHarness;

constexpr const char* kPassword = "Zq7-pässwörd-81736";

json new_account(const std::string& email, const std::string& password = kPassword) {
  return {{"name", "Sales"},
          {"email", email},
          {"imap_host", "imap.example.com"},
          {"imap_port", 993},
          {"smtp_host", "smtp.example.com"},
          {"smtp_port", 587},
          {"password", password}};
}

json update_input(json extra = json::object()) {
  json in = {{"name", "Sales desk"},
             {"imap_host", "imap2.example.com"},
             {"imap_port", 1993},
             {"smtp_host", "smtp2.example.com"},
             {"smtp_port", 465}};
  in.update(extra);
  return in;
}

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QD_REQUIRE_SECRET_SERVICE();
    creds_ = make_secret_service_store();
    h_ = std::make_unique<CommandHarness>(creds_);
    // Entries of the private keyring outlive a test within one process.
    for (const char* user : {"a@example.com", "b@example.com", "caldav-1", "caldav-2"}) {
      ASSERT_TRUE(keyring_delete_password(*creds_, user));
    }
  }

  std::int64_t add(const std::string& email, const std::string& password = kPassword) {
    return h_->ok("add_account", {{"input", new_account(email, password)}}).get<std::int64_t>();
  }
  std::optional<std::string> secret(const std::string& user) {
    auto got = creds_->get("DuriDeda", user);
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }
  std::int64_t count(const std::string& sql) {
    auto n = h_->conn().query_scalar<std::int64_t>(sql);
    h_->release();
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }
  void exec(const std::string& sql) {
    auto r = h_->conn().execute(sql);
    h_->release();
    ASSERT_TRUE(r) << app_error_display(r.error());
  }

  std::shared_ptr<CredentialStore> creds_;
  std::unique_ptr<CommandHarness> h_;
};

// An account's unread count is the one the Inbox item shows: snoozed mail is out of both.
TEST_F(AccountCommandsTest, UnreadLeavesSnoozedMailOutAsTheInboxCountDoes) {
  const std::int64_t id = add("a@example.com");
  const std::string a = std::to_string(id);
  exec("INSERT INTO messages (account_id, folder, uid, seen) VALUES (" + a + ",'INBOX',1,0),(" + a +
       ",'INBOX',2,0),(" + a + ",'INBOX',3,1)");
  exec("INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (" + a + ",'INBOX',2," +
       "4102444800)");
  EXPECT_EQ(h_->ok("list_accounts")[0]["unread"], 1);
  EXPECT_EQ(h_->ok("count_inbox_unread"), 1);
}

TEST_F(AccountCommandsTest, LifeOfAnAccount) {
  EXPECT_EQ(h_->ok("list_accounts"), OJson::array());

  const std::int64_t id = add("a@example.com");
  EXPECT_EQ(secret("a@example.com"), kPassword);
  exec("INSERT INTO messages (account_id, folder, uid, seen) VALUES (" + std::to_string(id) +
       ",'INBOX',1,0),(" + std::to_string(id) + ",'INBOX',2,1),(" + std::to_string(id) +
       ",'SENT',3,0)");

  EXPECT_EQ(h_->ok("list_accounts").dump(), OJson::array({{{"id", id},
                                                           {"name", "Sales"},
                                                           {"email", "a@example.com"},
                                                           {"imap_host", "imap.example.com"},
                                                           {"imap_port", 993},
                                                           {"unread", 1}}})
                                                .dump());
  EXPECT_EQ(h_->ok("get_account", {{"accountId", id}}).dump(),
            OJson({{"id", id},
                   {"name", "Sales"},
                   {"email", "a@example.com"},
                   {"imap_host", "imap.example.com"},
                   {"imap_port", 993},
                   {"smtp_host", "smtp.example.com"},
                   {"smtp_port", 587},
                   {"caldav_url", ""},
                   {"caldav_user", ""}})
                .dump());

  // New password, CalDAV settings with blanks around them, a CalDAV password.
  h_->ok("update_account",
         {{"accountId", id},
          {"input", update_input({{"password", "new-pass-3321"},
                                  {"caldav_url", " \thttps://dav.example.com/cal/\u00a0\n"},
                                  {"caldav_user", "\u2003caluser "},
                                  {"caldav_pass", "cal-pass-9912"}})}});
  EXPECT_EQ(secret("a@example.com"), "new-pass-3321");
  EXPECT_EQ(secret("caldav-" + std::to_string(id)), "cal-pass-9912");
  OJson detail = h_->ok("get_account", {{"accountId", id}});
  EXPECT_EQ(detail["name"], "Sales desk");
  EXPECT_EQ(detail["imap_port"], 1993);
  EXPECT_EQ(detail["smtp_host"], "smtp2.example.com");
  EXPECT_EQ(detail["smtp_port"], 465);
  EXPECT_EQ(detail["caldav_url"], "https://dav.example.com/cal/");
  EXPECT_EQ(detail["caldav_user"], "caluser");

  // Absent or empty secrets leave the stored ones alone; absent CalDAV fields store "".
  h_->ok("update_account", {{"accountId", id},
                            {"input", update_input({{"password", ""}, {"caldav_pass", nullptr}})}});
  EXPECT_EQ(secret("a@example.com"), "new-pass-3321");
  EXPECT_EQ(secret("caldav-" + std::to_string(id)), "cal-pass-9912");
  detail = h_->ok("get_account", {{"accountId", id}});
  EXPECT_EQ(detail["caldav_url"], "");
  EXPECT_EQ(detail["caldav_user"], "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE caldav_url IS NULL"), 0);

  EXPECT_EQ(h_->ok("delete_account", {{"accountId", id}}), nullptr);
  EXPECT_EQ(h_->ok("list_accounts"), OJson::array());
  EXPECT_FALSE(secret("a@example.com"));
  EXPECT_FALSE(secret("caldav-" + std::to_string(id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(AccountCommandsTest, PasswordsNeverReachTheStoreOrTheLog) {
  const std::int64_t id = add("a@example.com");
  h_->ok("update_account", {{"accountId", id},
                            {"input", update_input({{"password", "second-Secret-5521"},
                                                    {"caldav_pass", "third-Secret-7781"}})}});
  h_->ok("list_accounts");
  const std::string disk = h_->files_on_disk();
  ASSERT_NE(disk.find("a@example.com"), std::string::npos);  // the files were read
  for (const char* pw : {kPassword, "second-Secret-5521", "third-Secret-7781"}) {
    EXPECT_EQ(disk.find(pw), std::string::npos) << pw;
  }
}

TEST_F(AccountCommandsTest, MissingRowsAndNullColumns) {
  struct Case {
    const char* cmd;
    json args;
  };
  const Case missing[] = {
      {"get_account", {{"accountId", 999}}},
      {"update_account", {{"accountId", 999}, {"input", update_input({{"caldav_pass", "x1"}})}}},
  };
  for (const auto& c : missing) {
    auto a = h_->call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, "database error: Query returned no rows") << c.cmd;
  }
  EXPECT_FALSE(secret("caldav-999"));
  EXPECT_EQ(h_->ok("delete_account", {{"accountId", 999}}), nullptr);

  exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (7, 'Bare', 'bare@example.com', NULL, NULL, NULL, NULL, NULL)");
  OJson listed = h_->ok("list_accounts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["imap_host"], nullptr);
  EXPECT_EQ(listed[0]["imap_port"], 993);
  OJson detail = h_->ok("get_account", {{"accountId", 7}});
  EXPECT_EQ(detail["imap_host"], "");
  EXPECT_EQ(detail["smtp_port"], 587);

  // Without a secret_ref the password lives under the address; updating and deleting the
  // account use that entry.
  h_->ok("update_account", {{"accountId", 7}, {"input", update_input({{"password", "pw-77"}})}});
  EXPECT_EQ(secret("bare@example.com"), "pw-77");
  h_->ok("delete_account", {{"accountId", 7}});
  EXPECT_FALSE(secret("bare@example.com"));
}

TEST_F(AccountCommandsTest, SecondAccountForAnAddressKeepsTheFirstPassword) {
  add("a@example.com", "original-pw");
  auto dup = h_->call("add_account", {{"input", new_account("a@example.com", "intruder-pw")}});
  ASSERT_FALSE(dup.ok);
  EXPECT_EQ(secret("a@example.com"), "original-pw");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 1);

  // The answer is the store's own text for the duplicate.
  auto direct =
      h_->conn().execute("INSERT INTO accounts (name, email) VALUES ('x', 'a@example.com')");
  h_->release();
  ASSERT_FALSE(direct);
  EXPECT_EQ(dup.error, app_error_display(direct.error()));
}

TEST_F(AccountCommandsTest, AnAddressWithAControlCharacterIsRefusedBeforeAnythingIsWritten) {
  add("a@example.com", "victim-pw");
  const std::string addresses[] = {std::string("a@example.com\0x", 15), "a@example.com\n",
                                   "a@example.com\x7f", "a@exam\tple.com"};
  for (const auto& address : addresses) {
    auto r = h_->call("add_account", {{"input", new_account(address, "intruder-pw")}});
    ASSERT_FALSE(r.ok) << json(address).dump();
    EXPECT_EQ(r.error, kAddressControlCharacterText);
    EXPECT_EQ(secret("a@example.com"), "victim-pw") << json(address).dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(AccountCommandsTest, FailedInsertLeavesNoPasswordBehind) {
  exec(
      "CREATE TRIGGER refuse_b BEFORE INSERT ON accounts WHEN NEW.email = 'b@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto a = h_->call("add_account", {{"input", new_account("b@example.com")}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "database error: refused by test");
  EXPECT_FALSE(secret("b@example.com"));

  // A password the credential store refuses writes no row.
  auto refused = h_->call("add_account", {{"input", new_account("")}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.rfind("keychain error: ", 0), 0u) << refused.error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 0);
}

TEST_F(AccountCommandsTest, DeletingAnAccountTakesItsSideRowsAndCalDavSecret) {
  const std::int64_t a = add("a@example.com");
  const std::int64_t b = add("b@example.com");
  h_->ok("update_account", {{"accountId", a}, {"input", update_input({{"caldav_pass", "c1"}})}});
  h_->ok("update_account", {{"accountId", b}, {"input", update_input({{"caldav_pass", "c2"}})}});
  for (std::int64_t id : {a, b}) {
    const std::string v = std::to_string(id);
    exec("INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (" + v + ",'INBOX',1,9)");
    exec("INSERT INTO todo_hidden (account_id, folder, uid) VALUES (" + v + ",'INBOX',1)");
    exec("INSERT INTO auto_drafts (account_id, folder, uid) VALUES (" + v + ",'INBOX',1)");
    exec("INSERT INTO email_class (account_id, folder, uid) VALUES (" + v + ",'INBOX',1)");
    exec("INSERT INTO followups (account_id, folder, uid) VALUES (" + v + ",'INBOX',1)");
  }
  h_->ok("delete_account", {{"accountId", a}});

  for (const char* table : {"snoozed", "todo_hidden", "auto_drafts", "email_class", "followups"}) {
    const std::string t = table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE account_id = " + std::to_string(a)), 0)
        << t;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE account_id = " + std::to_string(b)), 1)
        << t;
  }
  EXPECT_FALSE(secret("caldav-" + std::to_string(a)));
  EXPECT_EQ(secret("caldav-" + std::to_string(b)), "c2");
  EXPECT_EQ(secret("b@example.com"), kPassword);
}

TEST_F(AccountCommandsTest, ChangedAndDeletedAccountsLoseTheirCachedSession) {
  const std::int64_t id = add("a@example.com");
  struct Case {
    const char* cmd;
    json args;
    const char* done_when;  // true once the command's store step is through
  };
  const Case cases[] = {
      {"update_account",
       {{"accountId", id}, {"input", update_input()}},
       "SELECT COUNT(*) FROM accounts WHERE name = 'Sales desk'"},
      {"delete_account", {{"accountId", id}}, "SELECT COUNT(*) = 0 FROM accounts"},
  };
  for (const auto& c : cases) {
    auto session = std::make_shared<ImapSession>();
    std::weak_ptr<ImapSession> watch = session;
    {
      auto held = imap_session_cache().lock();
      ASSERT_TRUE(held.insert(id, held.generation(id), session));
    }
    // The map is busy when the command evicts: it must wait rather than skip. The holder
    // lets go only once the command has finished with the store and is about to evict.
    std::promise<void> locked;
    std::thread holder([&] {
      auto held = imap_session_cache().lock();
      locked.set_value();
      while (count(c.done_when) != 1) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    locked.get_future().wait();
    auto a = h_->call(c.cmd, c.args);
    EXPECT_TRUE(a.ok) << a.error;
    holder.join();

    EXPECT_EQ(imap_session_cache().lock().find(id), nullptr) << c.cmd;
    // Operations that still hold the session keep it until they let go.
    EXPECT_FALSE(watch.expired());
    session.reset();
    EXPECT_TRUE(watch.expired());
  }
}

TEST_F(AccountCommandsTest, Signatures) {
  const std::int64_t acc = add("a@example.com");
  auto save = [&](json in) {
    return h_->ok("save_signature", {{"input", in}}).get<std::int64_t>();
  };
  const std::int64_t s1 =
      save({{"account_id", acc}, {"lang", "nl"}, {"name", "NL"}, {"html", "<p>Groet</p>"}});
  const std::int64_t s2 =
      save({{"account_id", acc}, {"lang", "de"}, {"name", "DE"}, {"html", "<p>Gruß</p>"}});
  const std::int64_t s3 = save({{"lang", "en"}, {"name", "Any"}, {"html", "<p>Regards</p>"}});

  OJson list = h_->ok("list_signatures");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], s3);  // no account first
  EXPECT_EQ(list[0]["account_id"], nullptr);
  EXPECT_EQ(list[1]["id"], s2);  // then by language within the account
  EXPECT_EQ(list[2]["id"], s1);
  EXPECT_EQ(list[2].dump(), OJson({{"id", s1},
                                   {"account_id", acc},
                                   {"lang", "nl"},
                                   {"name", "NL"},
                                   {"html", "<p>Groet</p>"},
                                   {"is_default", false}})
                                .dump());

  EXPECT_EQ(save({{"id", s1}, {"lang", "fr"}, {"name", "FR"}, {"html", "<p>Salut</p>"}}), s1);
  EXPECT_EQ(save({{"id", 4242}, {"lang", "fr"}, {"name", "Ghost"}, {"html", "x"}}), 4242);
  list = h_->ok("list_signatures");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["id"], s1);  // moved to no account, after "en"
  EXPECT_EQ(list[1]["name"], "FR");

  EXPECT_EQ(h_->ok("delete_signature", {{"id", s2}}), nullptr);
  EXPECT_EQ(h_->ok("delete_signature", {{"id", 4242}}), nullptr);
  EXPECT_EQ(h_->ok("list_signatures").size(), 2u);
}

// The credential store refuses to remove: the account still goes, and the answer says its
// password stays behind (a missing entry, as for a second delete, is no failure).
TEST_F(AccountCommandsTest, DeleteSaysWhenThePasswordCouldNotBeRemoved) {
  const std::int64_t id = add("a@example.com");
  CommandHarness refusing(std::make_shared<test::RefusingRemovals>(creds_));
  // Both harnesses share the private keyring; the second store file needs the row too.
  ASSERT_TRUE(refusing.conn().execute(
      "INSERT INTO accounts (id, name, email, secret_ref) VALUES (?1, 'Sales', "
      "'a@example.com', 'a@example.com')",
      {id}));
  refusing.release();

  auto a = refusing.call("delete_account", {{"accountId", id}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, std::string("keychain error: the account was deleted, but its password "
                                 "could not be removed from the credential store: ") +
                         test::kRefusedRemovalText);
  EXPECT_EQ(refusing.ok("list_accounts"), OJson::array());
  EXPECT_EQ(secret("a@example.com"), kPassword);

  // Through the working store the entries go, and a missing one is no failure.
  EXPECT_EQ(h_->ok("delete_account", {{"accountId", id}}), nullptr);
  EXPECT_FALSE(secret("a@example.com"));
  EXPECT_EQ(h_->ok("delete_account", {{"accountId", id}}), nullptr);
}

}  // namespace
}  // namespace qd
