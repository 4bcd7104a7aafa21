#pragma once
// A command's store work on the blocking pool: a body that reads or writes a lot (a draft's
// files, a first count of every correspondent) never stalls the window's thread.
#include <utility>

#include "ipc/invocation.hpp"

namespace qd::ipc {

// `work(conn)` answers a Result of anything an OJson is made from.
template <class F>
rt::Task<Result<OJson>> on_pool(const Invocation& inv, F work) {
  auto db = inv.app->db();
  if (!db) co_return AppError::other("store not registered");
  auto run = [db, work = std::move(work)]() -> Result<OJson> {
    QD_TRY_ASSIGN(auto guard, db_lock(*db));
    QD_TRY_ASSIGN(auto answer, work(guard.conn()));
    return OJson(std::move(answer));
  };
  co_return co_await rt::blocking(std::move(run));
}

}  // namespace qd::ipc
