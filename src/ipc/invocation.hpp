#pragma once
// What a command body receives: its decoded arguments (by key), the application, and for a
// synchronous command that declares the store, the locked connection.
#include <any>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd::ipc {

// One decoded argument. Records and lists of records are held in `std::any` as the record
// type T or std::vector<T>.
using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>,
                              std::int64_t, std::optional<std::int64_t>, bool,
                              std::optional<bool>, std::uint64_t, std::vector<float>,
                              std::vector<std::string>, std::any>;

class Args {
 public:
  void set(std::string key, ArgValue v) { values_[std::move(key)] = std::move(v); }

  const std::string& text(const std::string& k) const { return get<std::string>(k); }
  const std::optional<std::string>& opt_text(const std::string& k) const {
    return get<std::optional<std::string>>(k);
  }
  std::int64_t i64(const std::string& k) const { return get<std::int64_t>(k); }
  std::optional<std::int64_t> opt_i64(const std::string& k) const {
    return get<std::optional<std::int64_t>>(k);
  }
  bool boolean(const std::string& k) const { return get<bool>(k); }
  std::optional<bool> opt_bool(const std::string& k) const { return get<std::optional<bool>>(k); }
  std::uint64_t count(const std::string& k) const { return get<std::uint64_t>(k); }
  const std::vector<float>& f32_list(const std::string& k) const {
    return get<std::vector<float>>(k);
  }
  const std::vector<std::string>& strings(const std::string& k) const {
    return get<std::vector<std::string>>(k);
  }
  // A record (T) or a list of records (std::vector<T>).
  template <class T>
  const T& record(const std::string& k) const {
    const T* p = std::any_cast<T>(&get<std::any>(k));
    assert(p && "record argument read as the wrong type");
    return *p;
  }

 private:
  template <class T>
  const T& get(const std::string& k) const {
    auto it = values_.find(k);
    assert(it != values_.end() && "argument not declared for this command");
    return std::get<T>(it->second);
  }
  std::map<std::string, ArgValue> values_;
};

struct Invocation {
  std::string name;
  Args args;
  App* app = nullptr;
  // Set for a synchronous command that declares the store; the dispatcher unlocks after
  // the body. The account commands release and retake it around credential-store work.
  std::optional<DbGuard> guard;

  sql::Connection& conn() {
    assert(guard.has_value());
    return guard->conn();
  }
  void unlock() { guard.reset(); }
  Result<void> relock() {
    auto db = app->db();
    if (!db) return AppError::other("store not registered");
    auto g = db->lock();
    if (!g) return std::move(g).error();
    guard.emplace(std::move(*g));
    return {};
  }
};

using SyncBody = std::function<Result<OJson>(Invocation&)>;
using AsyncBody = std::function<rt::Task<Result<OJson>>(Invocation&)>;

// Where each area binds the bodies of its commands to their names.
class BodyRegistry {
 public:
  virtual ~BodyRegistry() = default;
  virtual void sync(const std::string& name, SyncBody body) = 0;
  virtual void async(const std::string& name, AsyncBody body) = 0;
};

}  // namespace qd::ipc
