#include "integrations/gcal/gcal_link.hpp"

#include "platform/credential_slots.hpp"

namespace qd {

bool gcal_connected(CredentialStore& creds) {
  return read_slot(creds, slot::kGcalRefreshToken).has_value();
}

Result<void> gcal_disconnect(DbHold hold, CredentialStore& creds) {
  // The credential store is not touched under the store lock.
  hold.unlock();
  // Calendars go only once the sign-in is gone: a retry can then finish the job.
  QD_TRY(forget_slots(creds, slot::kGcal));
  QD_TRY(hold.relock());
  // Of the calendars tied to no mail account, only the Google ones go: those outside our own
  // url scheme, and of ours the Tasks calendar. Imported and Thunderbird calendars are the
  // user's own and stay. Events go with their calendar through the foreign key.
  QD_TRY(
      hold.conn().execute("DELETE FROM calendars WHERE account_id IS NULL AND "
                          "(substr(url, 1, 11) <> 'durideda://' OR url = 'durideda://gtasks')"));
  return {};
}

}  // namespace qd
