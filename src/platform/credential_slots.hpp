#pragma once
// Every entry the program keeps in the credential store, in one table: the service each
// belongs to and its user name. The domain code reads and writes entries only through these.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"

namespace qd {

struct CredentialSlot {
  std::string_view service;
  std::string_view user;
};

namespace slot {

inline constexpr std::string_view kQuorService = "DuriDeda-QuorEngine";
inline constexpr std::string_view kJoplinService = "DuriDeda-Joplin";
inline constexpr std::string_view kGcalService = "DuriDeda-GCal";
// One entry per model provider, the provider's name as the user.
inline constexpr std::string_view kAiKeyService = "DuriDeda-AI";

inline constexpr CredentialSlot kQuorEngine{kQuorService, "quorengine"};
inline constexpr CredentialSlot kQuorAgents{kQuorService, "quoragents"};
inline constexpr CredentialSlot kJoplinToken{kJoplinService, "token"};
inline constexpr CredentialSlot kJoplinPort{kJoplinService, "port"};
inline constexpr CredentialSlot kGcalRefreshToken{kGcalService, "refresh_token"};
inline constexpr CredentialSlot kGcalClientId{kGcalService, "client_id"};
inline constexpr CredentialSlot kGcalClientSecret{kGcalService, "client_secret"};

inline constexpr std::array kJoplin{kJoplinToken, kJoplinPort};
inline constexpr std::array kGcal{kGcalRefreshToken, kGcalClientId, kGcalClientSecret};

inline constexpr CredentialSlot ai_key(std::string_view provider) {
  return {kAiKeyService, provider};
}

}  // namespace slot

// The entry's value; none when it is absent or the credential store fails.
std::optional<std::string> read_slot(CredentialStore& store, CredentialSlot s);
// Deletes the entry; an absent entry is no failure. A failing credential store is a keyring
// error saying the secret stays.
Result<void> forget_slot(CredentialStore& store, CredentialSlot s);
// Deletes every entry, going on past a failure so that as little as possible stays; the
// first failure is the answer.
Result<void> forget_slots(CredentialStore& store, std::span<const CredentialSlot> slots);

}  // namespace qd
