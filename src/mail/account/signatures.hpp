#pragma once
// The user's signatures, per account or for no account.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct SignatureDto {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::string lang;
  std::string name;
  std::string html;
  bool is_default = false;
};

OJson to_json(const SignatureDto& s);

// Signatures of no account first, then by account id and language.
Result<std::vector<SignatureDto>> list_signatures(sql::Connection& c);
// Updates the signature named by `input.id` (answering that id even when no row matched) or
// inserts a new one and answers its id.
Result<std::int64_t> save_signature(sql::Connection& c, const SaveSignature& input);
Result<void> delete_signature(sql::Connection& c, std::int64_t id);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::SignatureDto, "SignatureDto",
          {field("id", &SignatureDto::id), field("account_id", &SignatureDto::account_id),
           field("lang", &SignatureDto::lang), field("name", &SignatureDto::name),
           field("html", &SignatureDto::html), field("is_default", &SignatureDto::is_default)})
