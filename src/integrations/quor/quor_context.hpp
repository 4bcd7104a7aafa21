#pragma once
// What the maker-service commands work with: the credential store holding the connection
// records, the store (lead synchronisation only), the clock, the app server's origin and the
// limits of their requests. Built afresh for every command; nothing is kept between them.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/quor/service_records.hpp"
#include "lib/clock.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/app.hpp"
#include "platform/credentials.hpp"
#include "store/db.hpp"

namespace qd {

// No request may stall a command for good: a service that trickles is cut off here.
struct QuorLimits {
  std::chrono::milliseconds request{std::chrono::minutes(2)};
  // A research run answers only when it is over.
  std::chrono::milliseconds discovery{std::chrono::seconds(330)};
};

struct QuorContext {
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<Db> db;
  Clock clock;
  std::string app_origin;
  std::vector<std::string> connect_to;
  QuorLimits limits;
};

QuorContext quor_context(const App& app);

// The stored record of `kind`, read on the blocking pool; none when there is none or it
// cannot be read.
rt::Task<std::optional<Conn>> load_conn(const QuorContext& ctx, std::string_view kind);

// Replaces the record in the entry of its `kind`, on the blocking pool.
rt::Task<Result<void>> save_conn(const QuorContext& ctx, Conn c);

}  // namespace qd
