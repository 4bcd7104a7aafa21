// The same cases against the Secret Service (a private gnome-keyring) and the in-memory store.
#include <gtest/gtest.h>

#include <future>

#include "mail/account/mail_credentials.hpp"
#include "platform/credentials.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

enum class Backend { SecretService, Memory };

// Runs each case once per backend and reaches it only through CredentialStore, so both must behave
// alike.
class CredentialStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SecretService) {
      QD_REQUIRE_SECRET_SERVICE();
      store_ = make_secret_service_store();
    } else {
      store_ = make_memory_store();
    }
    // Entries of the secret service outlive a test; start from none.
    for (const char* user : {"a@example.com", "b@example.com", "ünï@exämple.com"}) {
      // The assertion looks at the Result, not the bool inside it: removing an absent entry
      // succeeds with false. "DuriDeda" is the service the mail password functions store under.
      ASSERT_TRUE(store_->remove("DuriDeda", user));
      ASSERT_TRUE(store_->remove("qd-test", user));
      ASSERT_TRUE(store_->remove("qd-test-other", user));
    }
  }
  std::shared_ptr<CredentialStore> store_;
};

// Two levels are told apart throughout: the Result says whether the call worked, the optional
// inside it whether there is an entry. An absent entry is therefore no error.
TEST_P(CredentialStoreTest, SetReadReplaceRemove) {
  auto absent = store_->get("qd-test", "a@example.com");
  ASSERT_TRUE(absent) << app_error_display(absent.error());
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store_->set("qd-test", "a@example.com", "first secret"));
  auto got = store_->get("qd-test", "a@example.com");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value_or(""), "first secret");

  ASSERT_TRUE(store_->set("qd-test", "a@example.com", "second secret"));
  EXPECT_EQ(store_->get("qd-test", "a@example.com")->value_or(""), "second secret");

  auto removed = store_->remove("qd-test", "a@example.com");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(store_->get("qd-test", "a@example.com")->has_value());
  auto again = store_->remove("qd-test", "a@example.com");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// Service and user together name an entry, so the same user under another service is separate and
// survives the removal below. Secrets come back byte for byte, trailing spaces included.
TEST_P(CredentialStoreTest, EntriesAreNamedByServiceAndUser) {
  ASSERT_TRUE(store_->set("qd-test", "a@example.com", "one"));
  ASSERT_TRUE(store_->set("qd-test", "b@example.com", "two"));
  ASSERT_TRUE(store_->set("qd-test-other", "a@example.com", "three"));
  ASSERT_TRUE(store_->set("qd-test", "ünï@exämple.com", "pässwörd ✓  "));

  EXPECT_EQ(store_->get("qd-test", "a@example.com")->value_or(""), "one");
  EXPECT_EQ(store_->get("qd-test", "b@example.com")->value_or(""), "two");
  EXPECT_EQ(store_->get("qd-test-other", "a@example.com")->value_or(""), "three");
  EXPECT_EQ(store_->get("qd-test", "ünï@exämple.com")->value_or(""), "pässwörd ✓  ");

  ASSERT_TRUE(store_->remove("qd-test", "a@example.com"));
  EXPECT_EQ(store_->get("qd-test-other", "a@example.com")->value_or(""), "three");
  EXPECT_EQ(store_->get("qd-test", "b@example.com")->value_or(""), "two");
}

TEST_P(CredentialStoreTest, RefusesWhatCannotBeStoredFaithfully) {
  struct Case {
    std::string service, user, secret;
  };
  // The strings holding a NUL are given with their length, as the plain constructor would stop at
  // it: "before", the NUL and "after" make 6 + 1 + 5 = 12.
  const Case cases[] = {
      {"qd-test", "", "x"},
      {"", "a@example.com", "x"},
      {"qd-test", "a@example.com", std::string("before\0after", 12)},
      // Cut at the NUL, these would name the entry of a@example.com.
      {"qd-test", std::string("a@example.com\0x", 15), "x"},
      {std::string("qd-test\0x", 9), "a@example.com", "x"},
      {"qd-test", "a@example.com\n", "x"},
      {"qd-test", "a@example.com\x7f", "x"},
  };
  for (const auto& c : cases) {
    auto r = store_->set(c.service, c.user, c.secret);
    ASSERT_FALSE(r) << "service '" << c.service << "' user '" << c.user << "'";
    EXPECT_EQ(r.error().kind, ErrorKind::Keyring);
  }
  // None of the refused calls may have left an entry under this name. The next two lines expect
  // something else, an error in the Result itself, as an empty user is refused for reading and
  // removing too.
  EXPECT_FALSE(store_->get("qd-test", "a@example.com")->has_value());
  EXPECT_FALSE(store_->get("qd-test", ""));
  EXPECT_FALSE(store_->remove("qd-test", ""));
}

// The mail functions read absence differently from the store below them: a missing password is an
// error when fetched, yet counts as success when deleted.
TEST_P(CredentialStoreTest, MailPasswordEntries) {
  CredentialStore& s = *store_;
  const std::string user = "mail-test@example.com";
  // SetUp does not clear this user, so the call also removes what an earlier run may have left.
  ASSERT_TRUE(keyring_delete_password(s, user));  // absent counts as deleted

  auto missing = keyring_get_password(s, user);
  ASSERT_FALSE(missing);
  EXPECT_EQ(app_error_display(missing.error()),
            "keychain error: No matching entry found in secure storage");

  ASSERT_TRUE(keyring_set_password(s, user, "hunter2"));
  EXPECT_EQ(keyring_get_password(s, user).value_or(""), "hunter2");
  EXPECT_EQ(s.get("DuriDeda", user)->value_or(""), "hunter2");

  ASSERT_TRUE(keyring_delete_password(s, user));
  EXPECT_FALSE(keyring_get_password(s, user));
  EXPECT_EQ(caldav_secret_user(42), "caldav-42");
}

TEST_P(CredentialStoreTest, PasswordReadFromARunTimeTask) {
  ASSERT_TRUE(keyring_set_password(*store_, "a@example.com", "from-the-pool"));
  std::promise<Result<std::string>> done;
  // The coroutine takes what it needs as parameters, not captures: the lambda object is a
  // temporary and may be gone before the task finishes, while parameters live in the coroutine
  // frame. The promise is passed by reference and so has to outlive its use.
  rt::spawn([](std::shared_ptr<CredentialStore> s,
               std::promise<Result<std::string>>& out) -> rt::Task<void> {
    out.set_value(co_await keyring_get_password_async(std::move(s), "a@example.com"));
  }(store_, done));
  // Blocks until the task has delivered, which keeps the promise in scope while the task still
  // needs it.
  auto got = done.get_future().get();
  EXPECT_EQ(std::move(got).value_or(""), "from-the-pool");
  ASSERT_TRUE(keyring_delete_password(*store_, "a@example.com"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CredentialStoreTest,
                         ::testing::Values(Backend::SecretService, Backend::Memory),
                         [](const auto& info) {
                           // Names the runs after their backend; by default they would only be
                           // numbered.
                           return info.param == Backend::Memory ? std::string("Memory")
                                                                : std::string("SecretService");
                         });

}  // namespace
}  // namespace qd
