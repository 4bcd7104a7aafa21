#pragma once
// The credential store: secrets kept by the desktop's secret service, named by a service and
// a user name. Secrets never pass through the store file or the debug log.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

// What a read of an absent entry reports, whatever the backend.
inline constexpr const char* kMissingEntryText = "No matching entry found in secure storage";

inline AppError missing_entry_error() {
  return AppError::keyring(kMissingEntryText);
}

// Every call blocks until the backend answers. Failures of the backend itself are
// AppError::keyring with the backend's own text; an absent entry is not a failure here:
// get answers none and remove answers false, and callers decide what that means.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret, none when there is no such entry.
  virtual Result<std::optional<std::string>> get(std::string_view service,
                                                 std::string_view user) = 0;
  // Creates or replaces the entry.
  virtual Result<void> set(std::string_view service, std::string_view user,
                           std::string_view secret) = 0;
  // True when an entry was removed, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

// The entry names both backends accept: an empty service or user name is refused, as the
// desktop stores of other platforms do, and so is one holding a control character (NUL
// included).
Result<void> check_entry_name(std::string_view service, std::string_view user);
// Secrets are text; one holding a NUL character could not be read back whole, so it is
// refused rather than cut short.
Result<void> check_secret(std::string_view secret);

// The desktop's Secret Service through libsecret, on the session bus of the environment.
std::shared_ptr<CredentialStore> make_secret_service_store();

// Entries kept in process memory only; for tests.
std::shared_ptr<CredentialStore> make_memory_store();

}  // namespace qd
