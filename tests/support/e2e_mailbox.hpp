#pragma once
// The mailbox most flows start from: a Dovecot user whose INBOX holds the given messages, added
// to the program as its one account before the program starts; for flows that send, an SMTP
// server taking the same login. The program trusts Dovecot's authority, the SMTP server's and
// any other the flow names (a fake's).
//
//   MailboxSetup m;
//   m.inbox = {message("Pallet prices", "Ann Berg <ann@example.com>", 9)};
//   m.then = {setting_request(2, "ai_provider", "ollama")};
//   ASSERT_TRUE(seed_mailbox(*dv, m));   // user_, smtp_, answers_
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/smtp_server.hpp"

namespace qd::test {

struct MailboxSetup {
  std::string name = "Owner";      // the account's name
  std::vector<std::string> inbox;  // raw messages saved in INBOX, in order
  bool sync = false;               // INBOX synchronised before the program starts
  bool smtp = false;               // an SMTP server taking the login, its port on the account
  std::vector<std::filesystem::path> trust;  // further authorities the program trusts
  std::vector<nlohmann::json> then;          // requests after add_account (id 1), in one run
};

// A `set_setting` request with this id.
inline nlohmann::json setting_request(int id, const std::string& key, const std::string& value) {
  return {{"id", id}, {"cmd", "set_setting"}, {"args", {{"key", key}, {"value", value}}}};
}

class MailboxFlow : public E2eFlow {
 protected:
  ::testing::AssertionResult seed_mailbox(Dovecot& dv, const MailboxSetup& setup);
  // Whether the row showing `subject` is drawn unread; none when no row shows it.
  std::optional<bool> shown_unread(const std::string& subject);
  // The sidebar's Refresh, waited for until its spinner stops.
  ::testing::AssertionResult refresh();
  // How many of the list's drawn rows show `text`.
  std::size_t rows_showing(const std::string& text);
  // A figure of the server's folder as doveadm's `mailbox status` gives it ("messages",
  // "unseen", ...); -1 when it gives none.
  std::int64_t server_status(Dovecot& dv, const std::string& what, const std::string& folder);
  std::int64_t server_count(Dovecot& dv, const std::string& folder) {
    return server_status(dv, "messages", folder);
  }

  MailUser user_;
  std::optional<SmtpServer> smtp_;
  // Every answer of the set-up's requests by id: add_account's (the account id) is 1.
  std::map<int, nlohmann::json> answers_;
};

}  // namespace qd::test
