#pragma once
// A credential store that reads and writes through another one but refuses every removal,
// as a locked or failing keyring refuses it.
#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace qd::test {

inline constexpr const char* kRefusedRemovalText = "the keyring is locked";

class RefusingRemovals : public CredentialStore {
 public:
  explicit RefusingRemovals(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override {
    return inner_->get(s, u);
  }
  Result<void> set(std::string_view s, std::string_view u, std::string_view secret) override {
    return inner_->set(s, u, secret);
  }
  Result<bool> remove(std::string_view, std::string_view) override {
    return AppError::keyring(kRefusedRemovalText);
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
};

}  // namespace qd::test
