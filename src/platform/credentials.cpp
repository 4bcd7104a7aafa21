#include "platform/credentials.hpp"

namespace qd {

Result<void> check_entry_name(std::string_view service, std::string_view user) {
  if (service.empty()) return AppError::keyring("the credential service name is empty");
  if (user.empty()) return AppError::keyring("the credential user name is empty");
  return {};
}

Result<void> check_secret(std::string_view secret) {
  if (secret.find('\0') != std::string_view::npos) {
    return AppError::keyring("the secret contains a NUL character");
  }
  return {};
}

}  // namespace qd
