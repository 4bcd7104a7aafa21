#include "mail/account/user_words.hpp"

namespace qd {

std::string account_label(const AccountRecord& account) {
  return account.name.empty() ? account.email : account.name;
}

std::string folder_label(const std::string& key) {
  if (key == "INBOX") return "Inbox";
  if (key == "SENT") return "Sent";
  if (key == "SPAM") return "Spam";
  if (key == "TRASH") return "Trash";
  if (key == "ARCHIVE") return "Archive";
  return key;
}

namespace {

constexpr std::string_view kGoneStart = "The folder \xE2\x80\x9C";
constexpr std::string_view kGoneEnd = "'s server \xE2\x80\x94 renamed or deleted elsewhere";

}  // namespace

AppError folder_gone_elsewhere(const std::string& key, const AccountRecord& account) {
  return AppError::other(std::string(kGoneStart) + folder_label(key) +
                         "\xE2\x80\x9D no longer exists on " + account_label(account) +
                         std::string(kGoneEnd));
}

bool is_folder_gone_elsewhere(const AppError& e) {
  return e.kind == ErrorKind::Other && e.text.starts_with(kGoneStart) && e.text.ends_with(kGoneEnd);
}

}  // namespace qd
