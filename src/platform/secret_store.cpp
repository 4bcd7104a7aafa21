/*
 * Keeps credentials in the desktop's Secret Service through libsecret's synchronous calls, which
 * hold the calling thread until the service answers. Each operation checks the entry name first,
 * then copies the string views, because libsecret takes NUL-terminated strings. All three address
 * an entry by the same schema and the same service and user pair, so what set stores is what get
 * and remove find. Failures come back as keyring errors, while an absent entry is an ordinary
 * result.
 */
#include <libsecret/secret.h>

#include <string>

#include "platform/credentials.hpp"

namespace qd {

namespace {

// One schema for every entry of the program; the service and user attributes name it.
const SecretSchema* credential_schema() {
  // Static, so the returned pointer stays valid after the call. The attribute with a null name
  // ends the list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it
  // would hide entries already stored.
  static const SecretSchema schema = {"com.quordesk.app.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `e` and frees it; a null error or an empty message yields `fallback`.
AppError take_error(GError* e, const char* fallback) {
  std::string text = e && e->message && *e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return AppError::keyring(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
    QD_TRY(check_entry_name(service, user));
    const std::string s(service), u(user);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                                s.c_str(), "user", u.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return take_error(error, "secret service lookup failed");
    }
    // Null without an error means no entry matches, which callers can tell from a failed lookup.
    if (!secret) return std::optional<std::string>{};
    std::optional<std::string> out{std::string(secret)};
    secret_password_free(secret);  // wipes the library's copy
    return out;
  }

  Result<void> set(std::string_view service, std::string_view user,
                   std::string_view secret) override {
    QD_TRY(check_entry_name(service, user));
    QD_TRY(check_secret(secret));
    const std::string s(service), u(user), value(secret);
    // The label is for display in keyring tools; lookups go by the attributes.
    const std::string label = "QuorDesk: " + s + " / " + u;
    GError* error = nullptr;
    // An entry with the same attributes is replaced, not duplicated.
    const gboolean ok = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
        &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (!ok || error) return take_error(error, "secret service refused to store the entry");
    return {};
  }

  Result<bool> remove(std::string_view service, std::string_view user) override {
    QD_TRY(check_entry_name(service, user));
    const std::string s(service), u(user);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        credential_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (error) return take_error(error, "secret service clear failed");
    // False means nothing matched, so removing an absent entry is no failure.
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace qd
