/*
 * Reads, writes and deletes the Google entries of the credential store, all under one service
 * name.
 */
#include "integrations/gcal/gcal_keychain.hpp"

namespace qd {

Result<std::string> gcal_keychain_get(CredentialStore& store, std::string_view user) {
  // Checked ahead of the read so that a refused name keeps its own error; failures of the read
  // itself become "isn't connected" below.
  QD_TRY(check_entry_name(slot::kGcalService, user));
  auto got = store.get(slot::kGcalService, user);
  if (!got || !*got)
    return AppError::calendar("Google Calendar isn't connected (" + std::string(user) +
                              " missing)");
  return std::move(**got);
}

Result<void> gcal_keychain_store(CredentialStore& store, std::string_view user,
                                 std::string_view value) {
  return store.set(slot::kGcalService, user, value);
}

Result<void> gcal_keychain_delete(CredentialStore& store, std::string_view user) {
  return forget_slot(store, {slot::kGcalService, user});
}

}  // namespace qd
