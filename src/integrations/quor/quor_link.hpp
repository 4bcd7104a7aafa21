#pragma once
// Status and disconnect of the links to the maker's services. Status answers say only
// whether an entry exists; no secret ever leaves these functions.
#include <string>
#include <string_view>

#include "lib/record_reader.hpp"
#include "platform/credentials.hpp"

namespace qd {

struct QuorState {
  bool engine = false;
  std::string engine_email;
  bool agents = false;
  std::string agents_email;
};

QuorState quor_status(CredentialStore& creds);
// Deletes the entry of `kind`; a failure says the secret could not be removed.
Result<void> quor_disconnect(CredentialStore& creds, std::string_view kind);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::QuorState, "QuorState",
          {field("engine", &QuorState::engine), field("engine_email", &QuorState::engine_email),
           field("agents", &QuorState::agents), field("agents_email", &QuorState::agents_email)})
