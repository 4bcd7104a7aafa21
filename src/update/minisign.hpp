#pragma once
// minisign signatures checked with libsodium: Ed25519 over the bytes ("Ed") or over their
// BLAKE2b-512 hash ("ED"), and the trusted comment's own signature.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd::update {

// `public_key_b64`: Base64 of a minisign public key file. `signature_b64`: Base64 of a
// .minisig file. Fails with the reason when anything does not hold.
// Whether `public_key_b64` is Base64 of a minisign (Ed25519) public key file.
bool is_minisign_public_key(std::string_view public_key_b64);

Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view public_key_b64);

}  // namespace qd::update
