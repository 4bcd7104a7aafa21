#include "mail/account/account_record.hpp"

#include <gtest/gtest.h>

#include "mail/account/mail_credentials.hpp"
#include "store/store_test_util.hpp"

namespace qd {
namespace {

class AccountRecordTest : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto r = conn_->execute(sql);
    ASSERT_TRUE(r) << app_error_display(r.error());
  }
  // The only account: id 5, the ports as SQL literals.
  void store_account_5(const std::string& imap_port, const std::string& smtp_port) {
    exec("DELETE FROM accounts");
    exec(
        "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
        "secret_ref, caldav_url, caldav_user) VALUES (5, 'N', 'n@example.com', 'imap.h', " +
        imap_port + ", 'smtp.h', " + smtp_port + ", 'ref-5', 'https://dav.h/', 'cal')");
  }
  std::unique_ptr<sql::Connection> conn_ = test::memory_db(true);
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
    store_account_5(c.imap_port, c.smtp_port);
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

// A wrong stored port stays visible to the settings page, which is where it gets corrected,
// while connecting with it fails.
TEST_F(AccountRecordTest, StoredRowAsShownAndAsConnectedWith) {
  struct Case {
    std::string imap_port, smtp_port;
    std::string shown_error, connect_error;  // empty: read
  };
  const Case cases[] = {
      {"143", "465", "", ""},
      {"70000", "587", "",
       "database error: Integer 70000 out of range at index 4, name: imap_port"},
      {"993", "-1", "", "database error: Integer -1 out of range at index 6, name: smtp_port"},
      {"4295030265", "'x'", "database error: Invalid column type Text at index: 6, name: smtp_port",
       "database error: Integer 4295030265 out of range at index 4, name: imap_port"},
  };
  for (const auto& c : cases) {
    store_account_5(c.imap_port, c.smtp_port);
    auto shown = get_account(*conn_, 5);
    if (c.shown_error.empty()) {
      ASSERT_TRUE(shown) << app_error_display(shown.error());
      EXPECT_EQ(shown->secret_ref, "ref-5");
      // The credential entry's name never reaches the page.
      EXPECT_EQ(rec::write_record(*shown).dump(),
                "{\"id\":5,\"name\":\"N\",\"email\":\"n@example.com\",\"imap_host\":\"imap.h\","
                "\"imap_port\":" +
                    c.imap_port + ",\"smtp_host\":\"smtp.h\",\"smtp_port\":" + c.smtp_port +
                    ",\"caldav_url\":\"https://dav.h/\",\"caldav_user\":\"cal\"}");
    } else {
      ASSERT_FALSE(shown);
      EXPECT_EQ(app_error_display(shown.error()), c.shown_error);
    }
    auto loaded = load_account(*conn_, 5);
    if (c.connect_error.empty()) {
      ASSERT_TRUE(loaded) << app_error_display(loaded.error());
      EXPECT_EQ(loaded->caldav_url, "https://dav.h/");
      EXPECT_EQ(loaded->secret_ref, "ref-5");
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(app_error_display(loaded.error()), c.connect_error);
    }
  }
}

TEST_F(AccountRecordTest, AbsentAccount) {
  for (std::int64_t id : {0, 42}) {
    for (auto* read : {&load_account, &get_account}) {
      auto a = read(*conn_, id);
      ASSERT_FALSE(a);
      EXPECT_EQ(app_error_display(a.error()), "database error: Query returned no rows");
    }
  }
}

}  // namespace
}  // namespace qd
