#pragma once
// Status and disconnect of the link to Google; the status says only whether the refresh
// token's entry exists.
#include "lib/result.hpp"
#include "platform/credentials.hpp"
#include "store/db_hold.hpp"

namespace qd {

bool gcal_connected(CredentialStore& creds);
// Deletes the Google entries, then (under the store lock) the Google calendars and the
// Google Tasks calendar with their events; the user's own imported calendars stay. When an
// entry could not be removed, that is the answer and the calendars stay.
Result<void> gcal_disconnect(DbHold hold, CredentialStore& creds);

}  // namespace qd
