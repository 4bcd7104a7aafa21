#include "platform/credentials.hpp"

#include "lib/text_trim.hpp"

namespace qd {

Result<void> check_entry_name(std::string_view service, std::string_view user) {
  if (service.empty()) return AppError::keyring("the credential service name is empty");
  if (user.empty()) return AppError::keyring("the credential user name is empty");
  // The secret service takes names as C strings: a NUL would cut the name and reach another
  // entry.
  if (has_control_character(service))
    return AppError::keyring("the credential service name contains a control character");
  if (has_control_character(user))
    return AppError::keyring("the credential user name contains a control character");
  return {};
}

Result<void> check_secret(std::string_view secret) {
  if (secret.find('\0') != std::string_view::npos) {
    return AppError::keyring("the secret contains a NUL character");
  }
  return {};
}

}  // namespace qd
