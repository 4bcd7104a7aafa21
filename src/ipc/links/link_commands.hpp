#pragma once
// Status and disconnect of the links to outside services, and the model-provider keys.
// Status answers say only whether an entry exists; no secret ever leaves these functions.
#include <string>
#include <string_view>

#include "ipc/invocation.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "platform/credentials.hpp"

namespace qd {

struct QuorState {
  bool engine = false;
  std::string engine_email;
  bool agents = false;
  std::string agents_email;
};

OJson to_json(const QuorState& s);

QuorState quor_status(CredentialStore& creds);
void quor_disconnect(CredentialStore& creds, std::string_view kind);

bool joplin_connected(CredentialStore& creds);
void joplin_disconnect(CredentialStore& creds);

// An empty key deletes the provider's entry (an absent one counts as deleted).
Result<void> ai_set_key(CredentialStore& creds, std::string_view provider, std::string_view key);
bool ai_has_key(CredentialStore& creds, std::string_view provider);

bool gcal_connected(CredentialStore& creds);
// Deletes the Google entries, then (under the store lock) the Google calendars and the
// Google Tasks calendar with their events; the user's own imported calendars stay.
Result<void> gcal_disconnect(ipc::Invocation& inv, CredentialStore& creds);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::QuorState, "QuorState",
          {field("engine", &QuorState::engine), field("engine_email", &QuorState::engine_email),
           field("agents", &QuorState::agents), field("agents_email", &QuorState::agents_email)})
