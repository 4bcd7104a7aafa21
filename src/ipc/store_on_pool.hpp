#pragma once
// A command's store work on the blocking pool: a body that reads or writes a lot (a draft's
// files, a first count of every correspondent) never stalls the window's thread.
#include <type_traits>
#include <utility>

#include "ipc/invocation.hpp"

namespace qd::ipc {

// `work(conn)` answers a Result; the task answers the same, so the command's answer keeps its
// type.
template <class F>
auto on_pool(const Invocation& inv, F work)
    -> rt::Task<std::invoke_result_t<F&, sql::Connection&>> {
  using R = std::invoke_result_t<F&, sql::Connection&>;
  auto db = inv.app->db();
  if (!db) co_return AppError::other("store not registered");
  auto run = [db, work = std::move(work)]() mutable -> R {
    QD_TRY_ASSIGN(auto guard, db_lock(*db));
    return work(guard.conn());
  };
  co_return co_await rt::blocking(std::move(run));
}

}  // namespace qd::ipc
