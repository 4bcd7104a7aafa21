#include "integrations/gcal/gcal_keychain.hpp"

namespace qd {

void gcal_keychain_delete(CredentialStore& store, std::string_view user) {
  forget_slot(store, {slot::kGcalService, user});
}

}  // namespace qd
