#include "integrations/quor/quor_context.hpp"

#include "integrations/quor/conn_store.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

QuorContext quor_context(const App& app) {
  QuorContext ctx;
  ctx.credentials = app.credentials;
  ctx.db = app.db();
  ctx.clock = app.clock;
  ctx.app_origin = app.endpoints.app_origin;
  ctx.connect_to = app.endpoints.connect_to;
  return ctx;
}

rt::Task<std::optional<Conn>> load_conn(const QuorContext& ctx, std::string_view kind) {
  auto creds = ctx.credentials;
  if (!creds) co_return std::nullopt;
  auto read = [creds, kind = std::string(kind)] { return conn_from_json(*creds, kind); };
  std::optional<Conn> got = co_await rt::blocking(std::move(read));
  co_return got;
}

rt::Task<Result<void>> save_conn(const QuorContext& ctx, Conn c) {
  auto creds = ctx.credentials;
  if (!creds) co_return AppError::keyring("the credential store is not available");
  auto write = [creds, c = std::move(c)] { return conn_to_json(*creds, c); };
  Result<void> r = co_await rt::blocking(std::move(write));
  co_return r;
}

}  // namespace qd
