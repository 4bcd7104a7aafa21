#pragma once
// Accounts and folders as the user's words name them in answers.
#include <string>

#include "lib/result.hpp"
#include "mail/account/account_record.hpp"

namespace qd {

// The account by its name, else its address.
std::string account_label(const AccountRecord& account);

// A folder key as the lists name it: a role folder by its role (INBOX "Inbox", SENT "Sent",
// ...), any other by its server name.
std::string folder_label(const std::string& key);

// The answer to anything done in a folder the server no longer has under its name (renamed or
// deleted by another client), whatever the server's own words: "The folder “Clients” no longer
// exists on {account}'s server — renamed or deleted elsewhere".
AppError folder_gone_elsewhere(const std::string& key, const AccountRecord& account);
// Whether an error is that answer.
bool is_folder_gone_elsewhere(const AppError& e);

}  // namespace qd
