#pragma once
// A thin wrapper of our own over the SQLite C API: prepared statements cached by text,
// ?N binding, typed column reads and RAII transactions. Every failure is an AppError::Db.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace qd::sql {

using Blob = std::vector<std::uint8_t>;

// One value bound to a parameter.
struct Value {
  std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob> v;

  Value(std::nullptr_t) : v(nullptr) {}
  Value(std::nullopt_t) : v(nullptr) {}
  Value(int x) : v(static_cast<std::int64_t>(x)) {}
  Value(unsigned x) : v(static_cast<std::int64_t>(x)) {}
  Value(long x) : v(static_cast<std::int64_t>(x)) {}
  Value(long long x) : v(static_cast<std::int64_t>(x)) {}
  Value(unsigned long x) : v(static_cast<std::int64_t>(x)) {}
  Value(bool x) : v(static_cast<std::int64_t>(x ? 1 : 0)) {}
  Value(double x) : v(x) {}
  Value(std::string x) : v(std::move(x)) {}
  Value(std::string_view x) : v(std::string(x)) {}
  Value(const char* x) : v(std::string(x)) {}
  Value(Blob x) : v(std::move(x)) {}
  template <class T>
  Value(const std::optional<T>& o) : v(nullptr) {
    if (o) *this = Value(*o);
  }
};

using Params = std::vector<Value>;

// Error texts of the wrapper.
inline constexpr const char* kNoRows = "Query returned no rows";
std::string storage_type_name(int sqlite_type);  // "Null", "Integer", "Real", "Text", "Blob"

class Connection;

// A row of a running statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  int column_count() const;
  int column_type(int i) const;  // SQLITE_INTEGER, ...
  std::string column_name(int i) const;
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }

  // Strict reads: the storage class must match ("Invalid column type ..." otherwise).
  // int64_t/int/bool need INTEGER, double INTEGER or REAL, string TEXT, Blob BLOB;
  // std::optional<T> also takes NULL.
  template <class T>
  Result<T> get(int i) const;

  AppError type_error(int i) const;

 private:
  sqlite3_stmt* s_;
};

// A prepared statement borrowed from the connection's cache; goes back on destruction.
class Statement {
 public:
  Statement(Connection* c, std::string sql, sqlite3_stmt* s) : c_(c), sql_(std::move(sql)), s_(s) {}
  Statement(Statement&& o) noexcept
      : c_(o.c_), sql_(std::move(o.sql_)), s_(std::exchange(o.s_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Result<void> bind(const Params& params);
  // True while a row is available.
  Result<bool> step();
  Row row() const { return Row(s_); }
  sqlite3_stmt* raw() const { return s_; }

 private:
  Connection* c_;
  std::string sql_;
  sqlite3_stmt* s_;
};

class Connection {
 public:
  static constexpr int kDefaultFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static constexpr std::size_t kCacheCapacity = 16;

  static Result<std::unique_ptr<Connection>> open(const std::string& path,
                                                  int flags = kDefaultFlags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a text of one or more statements, discarding rows.
  Result<void> execute_batch(std::string_view sql);
  // Prepares (or takes from the cache) one statement.
  Result<Statement> prepare(std::string_view sql);
  // Prepares without caching and without stepping: used to probe for columns.
  Result<void> prepare_only(std::string_view sql);
  // Runs one statement to completion; returns the number of rows changed.
  Result<std::int64_t> execute(std::string_view sql, const Params& params = {});

  // One row mapped by fn(const Row&) -> Result<T>; no row is "Query returned no rows".
  template <class F>
  auto query_row(std::string_view sql, const Params& params, F&& fn)
      -> std::invoke_result_t<F, const Row&>;
  // Every row mapped by fn; the first failing row fails the whole query.
  template <class F>
  auto query_map(std::string_view sql, const Params& params, F&& fn)
      -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>>;
  // Every row mapped by fn; rows that fail to map are skipped, as is a failing statement.
  template <class F>
  auto query_map_skipping(std::string_view sql, const Params& params, F&& fn)
      -> std::vector<typename std::invoke_result_t<F, const Row&>::value_type>;
  // Every row mapped by fn; rows that fail to map are skipped, a failing statement fails.
  template <class F>
  auto query_map_readable(std::string_view sql, const Params& params, F&& fn)
      -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>>;
  // The first column of every row.
  template <class T>
  Result<std::vector<T>> query_column(std::string_view sql, const Params& params = {}) {
    return query_map(sql, params, [](const Row& r) { return r.get<T>(0); });
  }
  template <class T>
  Result<T> query_scalar(std::string_view sql, const Params& params = {}) {
    return query_row(sql, params, [](const Row& r) { return r.get<T>(0); });
  }

  Result<void> set_busy_timeout(int ms);
  // PRAGMA name = value; rows the pragma returns are ignored.
  Result<void> set_pragma(std::string_view name, std::string_view value);

  std::int64_t last_insert_id() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  AppError last_error() const;
  sqlite3* raw() const { return db_; }

  // PRAGMA data_version: changes whenever another connection commits to the file.
  Result<std::int64_t> data_version();

  // Called with the table and rowid of every row this connection inserts, updates or
  // deletes in a rowid table, rows that triggers and foreign-key actions change included
  // (SQLite's update hook). Not reported: rows a REPLACE drops, other connections' writes.
  using RowChange = std::function<void(std::string_view table, std::int64_t rowid)>;
  void on_row_change(RowChange fn);

  // State that code above the store keeps for the life of this connection, such as a cache
  // of its rows: made on first use as T(*this), dropped before the connection closes.
  template <class T>
  T& attachment();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // The row loop behind query_map (an unmapped row fails) and query_map_readable (skipped).
  template <bool kSkipUnmapped, class F>
  auto map_rows(std::string_view sql, const Params& params, F&& fn)
      -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>>;
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* s);
  static void row_changed(void* self, int op, const char* db, const char* table,
                          sqlite3_int64 rowid);

  sqlite3* db_;
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;  // most recently used first
  std::vector<RowChange> row_listeners_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> attachments_;
};

// BEGIN on creation, ROLLBACK on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& c, bool immediate = false);
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection* c) : c_(c) {}
  Connection* c_;
};

// ---- implementation of the templates ----

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> Row::get(int i) const {
  const int t = column_type(i);
  if constexpr (is_optional<T>::value) {
    if (t == SQLITE_NULL) return T{};
    auto inner = get<typename T::value_type>(i);
    if (!inner) return std::move(inner).error();
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (t != SQLITE_INTEGER) return type_error(i);
    return sqlite3_column_int64(s_, i) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    if (t != SQLITE_INTEGER) return type_error(i);
    const std::int64_t v = sqlite3_column_int64(s_, i);
    if (!std::in_range<T>(v))
      return AppError::db("Integer " + std::to_string(v) + " out of range at index " +
                          std::to_string(i));
    return static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return type_error(i);
    return sqlite3_column_double(s_, i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (t != SQLITE_TEXT) return type_error(i);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, i)));
  } else if constexpr (std::is_same_v<T, Blob>) {
    if (t != SQLITE_BLOB) return type_error(i);
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
    return Blob(p, p + sqlite3_column_bytes(s_, i));
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

template <class F>
auto Connection::query_row(std::string_view sql, const Params& params, F&& fn)
    -> std::invoke_result_t<F, const Row&> {
  auto st = prepare(sql);
  if (!st) return std::move(st).error();
  if (auto b = st->bind(params); !b) return std::move(b).error();
  auto has = st->step();
  if (!has) return std::move(has).error();
  if (!*has) return AppError::db(kNoRows);
  return fn(st->row());
}

template <bool kSkipUnmapped, class F>
auto Connection::map_rows(std::string_view sql, const Params& params, F&& fn)
    -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Row&>::value_type;
  auto st = prepare(sql);
  if (!st) return std::move(st).error();
  if (auto b = st->bind(params); !b) return std::move(b).error();
  std::vector<T> out;
  for (;;) {
    auto has = st->step();
    if (!has) return std::move(has).error();
    if (!*has) break;
    auto item = fn(st->row());
    if (item)
      out.push_back(std::move(*item));
    else if constexpr (!kSkipUnmapped)
      return std::move(item).error();
  }
  return out;
}

template <class F>
auto Connection::query_map(std::string_view sql, const Params& params, F&& fn)
    -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
  return map_rows<false>(sql, params, std::forward<F>(fn));
}

template <class F>
auto Connection::query_map_skipping(std::string_view sql, const Params& params, F&& fn)
    -> std::vector<typename std::invoke_result_t<F, const Row&>::value_type> {
  using T = typename std::invoke_result_t<F, const Row&>::value_type;
  std::vector<T> out;
  auto st = prepare(sql);
  if (!st) return out;
  if (!st->bind(params)) return out;
  for (;;) {
    auto has = st->step();
    if (!has || !*has) break;
    auto item = fn(st->row());
    if (item) out.push_back(std::move(*item));
  }
  return out;
}

template <class F>
auto Connection::query_map_readable(std::string_view sql, const Params& params, F&& fn)
    -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
  return map_rows<true>(sql, params, std::forward<F>(fn));
}

template <class T>
T& Connection::attachment() {
  const std::type_index key(typeid(T));
  for (auto& [k, p] : attachments_)
    if (k == key) return *static_cast<T*>(p.get());
  auto made = std::make_shared<T>(*this);
  T& ref = *made;
  attachments_.emplace_back(key, std::move(made));
  return ref;
}

}  // namespace qd::sql
