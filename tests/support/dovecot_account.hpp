#pragma once
// Account 1 on the test Dovecot server as the program keeps it: its row in the store, its
// password in a credential store under the account's address.
//
//   auto db = test::invoke_store_with_account(*dv, user);  // what qd-invoke opens
//   ASSERT_TRUE(db);
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "mail/account/mail_credentials.hpp"
#include "platform/credentials.hpp"
#include "store/db.hpp"
#include "store/setup_store.hpp"
#include "support/dovecot.hpp"

namespace qd::test {

// Account 1, "Me", for `u` on `dv` (its SMTP server, 127.0.0.1:465, is never reached), its
// password in `creds`.
inline ::testing::AssertionResult add_dovecot_account(Db& db, CredentialStore& creds,
                                                      const Dovecot& dv, const MailUser& u) {
  if (auto set = keyring_set_password(creds, u.address, u.password); !set.ok())
    return ::testing::AssertionFailure() << "the password: " << set.error().text;
  auto g = db.lock();
  if (!g.ok()) return ::testing::AssertionFailure() << g.error().text;
  auto r = (*g)->execute(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (1, 'Me', ?1, ?2, ?3, '127.0.0.1', 465, ?1)",
      {u.address, dv.host(), static_cast<std::int64_t>(dv.port())});
  if (!r.ok()) return ::testing::AssertionFailure() << "the account: " << r.error().text;
  return ::testing::AssertionSuccess();
}

// The store qd-invoke opens under APPDATA (the caller points it at a folder of the test)
// holding that account, the password in the Secret Service qd-invoke reads; null, with the
// failure recorded, when it cannot be made.
inline std::shared_ptr<Db> invoke_store_with_account(const Dovecot& dv, const MailUser& u) {
  auto db = setup_store();
  if (!db.ok()) {
    ADD_FAILURE() << "the store: " << db.error().text;
    return nullptr;
  }
  auto added = add_dovecot_account(**db, *make_secret_service_store(), dv, u);
  if (!added) {
    ADD_FAILURE() << added.message();
    return nullptr;
  }
  return *db;
}

}  // namespace qd::test
