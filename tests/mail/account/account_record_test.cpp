#include "mail/account/account_record.hpp"

#include <gtest/gtest.h>

#include "mail/account/mail_credentials.hpp"
#include "store/schema.hpp"

namespace qd {
namespace {

class AccountRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sql::Connection::open(":memory:");
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
    ASSERT_TRUE(apply_schema(*conn_));
  }
  void exec(const std::string& sql) {
    auto r = conn_->execute(sql);
    ASSERT_TRUE(r) << app_error_display(r.error());
  }
  std::unique_ptr<sql::Connection> conn_;
};

TEST_F(AccountRecordTest, NullColumnsReadAsTheirDefaults) {
  exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (3, 'Desk', 'desk@example.com', NULL, NULL, NULL, NULL, NULL)");
  auto a = load_account(*conn_, 3);
  ASSERT_TRUE(a) << app_error_display(a.error());
  EXPECT_EQ(a->id, 3);
  EXPECT_EQ(a->name, "Desk");
  EXPECT_EQ(a->email, "desk@example.com");
  EXPECT_EQ(a->imap_host, "");
  EXPECT_EQ(a->imap_port, 993);
  EXPECT_EQ(a->smtp_host, "");
  EXPECT_EQ(a->smtp_port, 587);
  EXPECT_EQ(a->secret_ref, "desk@example.com");

  // Its password is the entry under the address.
  auto store = make_memory_store();
  ASSERT_TRUE(keyring_set_password(*store, "desk@example.com", "pw"));
  EXPECT_EQ(keyring_get_password(*store, a->secret_ref).value_or(""), "pw");
  ASSERT_TRUE(keyring_delete_password(*store, "desk@example.com"));
  EXPECT_EQ(app_error_display(keyring_get_password(*store, a->secret_ref).error()),
            "keychain error: No matching entry found in secure storage");
  EXPECT_TRUE(load_account(*conn_, 3));
}

TEST_F(AccountRecordTest, StoredValuesAndPortRange) {
  struct Case {
    std::string imap_port, smtp_port;
    bool ok;
    std::uint16_t imap, smtp;
  };
  const Case cases[] = {
      {"0", "65535", true, 0, 65535},     {"143", "465", true, 143, 465},
      {"65536", "587", false, 0, 0},      {"993", "-1", false, 0, 0},
      {"4295030265", "587", false, 0, 0},  // would wrap to 993
      {"'port'", "587", false, 0, 0},      // text where a number belongs
  };
  for (const auto& c : cases) {
    exec("DELETE FROM accounts");
    exec(
        "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
        "secret_ref) VALUES (5, 'N', 'n@example.com', 'imap.h', " +
        c.imap_port + ", 'smtp.h', " + c.smtp_port + ", 'ref-5')");
    auto a = load_account(*conn_, 5);
    ASSERT_EQ(a.ok(), c.ok) << c.imap_port << " / " << c.smtp_port;
    if (c.ok) {
      EXPECT_EQ(a->imap_port, c.imap);
      EXPECT_EQ(a->smtp_port, c.smtp);
      EXPECT_EQ(a->imap_host, "imap.h");
      EXPECT_EQ(a->smtp_host, "smtp.h");
      EXPECT_EQ(a->secret_ref, "ref-5");
    } else {
      EXPECT_EQ(a.error().kind, ErrorKind::Db);
    }
  }
}

TEST_F(AccountRecordTest, AbsentAccount) {
  for (std::int64_t id : {0, 42}) {
    auto a = load_account(*conn_, id);
    ASSERT_FALSE(a);
    EXPECT_EQ(app_error_display(a.error()), "database error: Query returned no rows");
  }
}

}  // namespace
}  // namespace qd
