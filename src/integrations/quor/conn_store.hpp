#pragma once
// Where the maker-service connection records live in the credential store: service
// "DuriDeda-QuorEngine", user "quoragents" for the agents service, "quorengine" otherwise.
#include <optional>
#include <string>
#include <string_view>

#include "integrations/quor/service_records.hpp"
#include "lib/result.hpp"
#include "platform/credential_slots.hpp"

namespace qd {

// The entry of the record of `kind`: "agents" exactly names the agents service, any other
// text the engine.
CredentialSlot conn_keyring_slot(std::string_view kind);

// The stored record of `kind`; none when the entry is absent, unreadable or not a record.
std::optional<Conn> conn_from_json(CredentialStore& store, std::string_view kind);

// Replaces the entry of the record's `kind` with the record; a refusal of the credential
// store is its Keyring error.
Result<void> conn_to_json(CredentialStore& store, const Conn& c);

}  // namespace qd
