#pragma once
// "Read the reply" and "Read the bounce" for a sequence that the runner stopped on mail in a
// folder the store doesn't hold: the message is fetched from there into the store as a
// synchronisation writes it, so it opens like any other.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/imap/imap_client.hpp"
#include "store/db.hpp"

namespace qd {

class CredentialStore;

// The stored message in which the lead answered (find_lead_reply); else the one the runner
// found outside the store, stored first; none when there is neither. A message no longer on
// the server answers a gone error that names its folder.
rt::Task<Result<std::optional<std::int64_t>>> open_lead_reply(
    std::shared_ptr<Db> db, std::shared_ptr<CredentialStore> creds, std::string email,
    imap::ClientLimits limits = {});

// The same for the report of the lead's bounce since `since` (find_bounce_message).
rt::Task<Result<std::optional<std::int64_t>>> open_bounce_report(
    std::shared_ptr<Db> db, std::shared_ptr<CredentialStore> creds, std::string email,
    std::int64_t since, imap::ClientLimits limits = {});

}  // namespace qd
