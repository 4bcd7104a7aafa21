#pragma once
// The store lock of a step that lets go of it around slow outside work (the credential store)
// and takes it again. It acts on its caller's guard, so the caller finds the lock as the step
// left it.
#include <optional>
#include <stdexcept>
#include <utility>

#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

class DbHold {
 public:
  DbHold(Db& db, std::optional<DbGuard>& guard) : db_(&db), guard_(&guard) {}

  bool held() const { return guard_->has_value(); }
  sql::Connection& conn() const {
    if (!held()) throw std::logic_error("the store was used without holding it");
    return (*guard_)->conn();
  }
  void unlock() { guard_->reset(); }
  Result<void> relock() {
    auto g = db_->lock();
    if (!g) return std::move(g).error();
    guard_->emplace(std::move(*g));
    return {};
  }
  Result<void> ensure_locked() { return held() ? Result<void>{} : relock(); }

 private:
  Db* db_;
  std::optional<DbGuard>* guard_;
};

}  // namespace qd
