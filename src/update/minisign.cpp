#include "update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "lib/base64_strict.hpp"

namespace qd::update {

namespace {

std::optional<std::vector<std::uint8_t>> b64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  auto r = decode_base64_strict(text);
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r)) return std::move(*bytes);
  return std::nullopt;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// A file given as Base64 of its text, decoded to its lines.
std::optional<std::vector<std::string>> file_lines(std::string_view b64_text) {
  auto bytes = b64(b64_text);
  if (!bytes) return std::nullopt;
  return lines_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

AppError bad(std::string why) {
  return AppError::other(std::move(why));
}

// The 42 bytes of a public key: "Ed", the key id, the Ed25519 key.
std::optional<std::vector<std::uint8_t>> public_key_bytes(std::string_view public_key_b64) {
  auto lines = file_lines(public_key_b64);
  if (!lines || lines->size() < 2) return std::nullopt;
  auto key = b64((*lines)[1]);
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' ||
      (*key)[1] != 'd')
    return std::nullopt;
  return key;
}

}  // namespace

bool is_minisign_public_key(std::string_view public_key_b64) {
  return public_key_bytes(public_key_b64).has_value();
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view public_key_b64) {
  if (sodium_init() < 0) return bad("the signature library could not start");

  auto key = public_key_bytes(public_key_b64);
  if (!key) return bad("the update public key is not valid");

  auto sig_lines = file_lines(signature_b64);
  if (!sig_lines || sig_lines->size() < 4) return bad("the update signature is not valid");
  auto sig = b64((*sig_lines)[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
    return bad("the update signature is not valid");
  const std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
  if (alg != "Ed" && alg != "ED") return bad("the update signature uses an unknown algorithm");
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
    return bad("the update was signed with another key");
  const unsigned char* pk = key->data() + 10;
  const unsigned char* signature = sig->data() + 10;

  bool good = false;
  if (alg == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    good = crypto_sign_verify_detached(signature, hash.data(), hash.size(), pk) == 0;
  } else {
    good =
        crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                    data.size(), pk) == 0;
  }
  if (!good) return bad("the update's signature does not match");

  constexpr std::string_view kTrusted = "trusted comment: ";
  const std::string& comment_line = (*sig_lines)[2];
  if (comment_line.rfind(kTrusted, 0) != 0) return bad("the update signature is not valid");
  auto global = b64((*sig_lines)[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return bad("the update signature is not valid");
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment_line.begin() + kTrusted.size(),
                        comment_line.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  pk) != 0)
    return bad("the update signature's trusted comment does not match");
  return {};
}

}  // namespace qd::update
