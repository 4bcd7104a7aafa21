#pragma once
// A list read that leaves out rows it cannot read but still fails on a store error.
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

template <class F>
auto rows_skipping_unreadable(sql::Connection& c, std::string_view sql, const sql::Params& params,
                              F&& fn)
    -> Result<std::vector<typename std::invoke_result_t<F, const sql::Row&>::value_type>> {
  using T = typename std::invoke_result_t<F, const sql::Row&>::value_type;
  QD_TRY_ASSIGN(auto st, c.prepare(sql));
  QD_TRY(st.bind(params));
  std::vector<T> out;
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    if (auto item = fn(st.row())) out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace qd
