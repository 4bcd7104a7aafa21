/*
 * Runs SQL text through the SQLite C API and turns its error codes into AppError values. A query
 * takes its statement from the connection's cache or prepares a new one, binds the parameters and
 * steps; the Statement's destructor then resets the handle and puts it back in the cache. A
 * Statement must therefore not outlive its Connection, and a Row reads straight from the statement
 * it came from. Transactions are plain BEGIN, COMMIT and ROLLBACK texts, so they take in whatever
 * else the same connection does meanwhile.
 */
#include "store/sqlite.hpp"

#include "store/word_suffixes.hpp"

namespace qd::sql {

std::string storage_type_name(int t) {
  switch (t) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Unknown";
  }
}

// ---- Row ----

int Row::column_count() const {
  return sqlite3_column_count(s_);
}
int Row::column_type(int i) const {
  return sqlite3_column_type(s_, i);
}

std::string Row::column_name(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? n : "";
}

// An index outside the row has no type or name to report, so it gets its own message. Text in
// column 0 named value gives "Invalid column type Text at index: 0, name: value".
AppError Row::type_error(int i) const {
  if (i < 0 || i >= column_count())
    return AppError::db("Invalid column index: " + std::to_string(i));
  return AppError::db("Invalid column type " + storage_type_name(column_type(i)) +
                      " at index: " + std::to_string(i) + ", name: " + column_name(i));
}

// ---- Statement ----

Statement::~Statement() {
  // A moved-from Statement holds null here, so a handle is given back once.
  if (s_) c_->give_back(std::move(sql_), s_);
}

Result<void> Statement::bind(const Params& params) {
  // SQLite reports the largest ?N of the text: two uses of ?1 need one value, a lone ?3 needs
  // three.
  const int expected = sqlite3_bind_parameter_count(s_);
  if (static_cast<int>(params.size()) != expected)
    return AppError::db("Wrong number of parameters passed to query. Got " +
                        std::to_string(params.size()) + ", needed " + std::to_string(expected));
  int idx = 1;
  for (const Value& p : params) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(p.v)) {
      rc = sqlite3_bind_null(s_, idx);
    } else if (const auto* i = std::get_if<std::int64_t>(&p.v)) {
      rc = sqlite3_bind_int64(s_, idx, *i);
    } else if (const auto* d = std::get_if<double>(&p.v)) {
      rc = sqlite3_bind_double(s_, idx, *d);
    } else if (const auto* t = std::get_if<std::string>(&p.v)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so params may be gone before the first step.
      rc = sqlite3_bind_text64(s_, idx, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&p.v)) {
      // An empty vector has no data pointer, which SQLite would bind as NULL.
      rc = b->empty() ? sqlite3_bind_zeroblob(s_, idx, 0)
                      : sqlite3_bind_blob64(s_, idx, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return c_->last_error();
    ++idx;
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return c_->last_error();
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually hands out a handle even when opening fails. It is closed only after its
    // message has been copied; closing null does nothing.
    sqlite3_close_v2(db);
    return AppError::db(msg);
  }
  sqlite3_extended_result_codes(db, 1);
  auto conn = std::unique_ptr<Connection>(new Connection(db));
  // The word index's triggers tokenize every message written, on whichever connection.
  QD_TRY(register_word_tokenizer(db));
  return conn;
}

// The order matters. The hook goes first, so no change reaches listeners that are being destroyed.
// Attachments go while the connection still works, and any statement they give back lands in the
// cache before it is finalized.
Connection::~Connection() {
  sqlite3_update_hook(db_, nullptr, nullptr);
  row_listeners_.clear();
  attachments_.clear();
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  sqlite3_close_v2(db_);
}

AppError Connection::last_error() const {
  return AppError::db(sqlite3_errmsg(db_));
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise. Outside a
  // transaction, statements ahead of a failing one keep their effect.
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return AppError::db(msg);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      // Taken out while in use, so a nested use of the same text prepares its own copy.
      Statement st(this, std::move(it->first), it->second);
      cache_.erase(it);
      return st;
    }
  }
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, &tail);
  if (rc != SQLITE_OK) return last_error();
  // Text of only blanks or comments prepares without an error but yields no statement.
  if (!s) return AppError::db("Query is empty");
  // A second statement in the text would be silently skipped: refuse it (batches go through
  // execute_batch). Trailing blanks, semicolons and comments prepare to nothing.
  const char* end = sql.data() + sql.size();
  if (tail && tail < end) {
    sqlite3_stmt* rest = nullptr;
    const int rc2 = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &rest, nullptr);
    // A tail that does not parse counts as more: "SELECT 1; -- x" passes, "SELECT 1; SELECT 2" and
    // "SELECT 1; junk" are refused.
    const bool more = rc2 != SQLITE_OK || rest != nullptr;
    sqlite3_finalize(rest);
    if (more) {
      sqlite3_finalize(s);
      return AppError::db("Multiple statements provided");
    }
  }
  return Statement(this, std::string(sql), s);
}

// Compiling already resolves table and column names, so a missing column fails here without a row
// being read.
Result<void> Connection::prepare_only(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    AppError e = last_error();
    sqlite3_finalize(s);
    return e;
  }
  sqlite3_finalize(s);
  return {};
}

void Connection::give_back(std::string sql, sqlite3_stmt* s) {
  // Reset ends the read that a statement stopped early still holds open, as after query_row.
  // Clearing the bindings frees the copied values and keeps them out of the next use.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  // A nested use of the same text prepared a second copy; keep one entry per text.
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_finalize(it->second);
      cache_.erase(it);
      break;
    }
  }
  // The front is the latest used, so a 17th text pushes out the one given back longest ago.
  cache_.emplace_front(std::move(sql), s);
  while (cache_.size() > kCacheCapacity) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

Result<std::int64_t> Connection::execute(std::string_view sql, const Params& params) {
  auto st = prepare(sql);
  if (!st) return std::move(st).error();
  if (auto b = st->bind(params); !b) return std::move(b).error();
  for (;;) {
    auto has = st->step();
    if (!has) return std::move(has).error();
    if (!*has) break;
  }
  // SQLite counts only INSERT, UPDATE and DELETE here; after a CREATE TABLE this is still the
  // count of an earlier statement.
  return changes();
}

Result<std::int64_t> Connection::data_version() {
  return query_scalar<std::int64_t>("PRAGMA data_version");
}

void Connection::on_row_change(RowChange fn) {
  // SQLite keeps one update hook per connection, so the first listener installs row_changed and
  // later ones share it.
  if (row_listeners_.empty()) sqlite3_update_hook(db_, &Connection::row_changed, this);
  row_listeners_.push_back(std::move(fn));
}

// Runs in the middle of a step. SQLite forbids a hook to use the connection for preparing or
// stepping, so listeners may only note the change.
void Connection::row_changed(void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
  auto* c = static_cast<Connection*>(self);
  const std::string_view name = table ? table : "";
  for (const RowChange& fn : c->row_listeners_) fn(name, rowid);
}

Result<void> Connection::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return last_error();
  return {};
}

Result<void> Connection::set_pragma(std::string_view name, std::string_view value) {
  // The pragma name is ours; the value is quoted as an SQL literal.
  std::string sql = "PRAGMA ";
  sql += name;
  sql += " = ";
  // Whole numbers go in bare, the rest quoted: 5000 stays 5000, WAL becomes 'WAL'.
  bool numeric = !value.empty() && value.find_first_not_of("-0123456789") == std::string_view::npos;
  if (numeric) {
    sql += value;
  } else {
    sql += '\'';
    for (char c : value) {
      if (c == '\'') sql += '\'';
      sql += c;
    }
    sql += '\'';
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return last_error();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return last_error();
  return {};
}

std::int64_t Connection::last_insert_id() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& c, bool immediate) {
  // IMMEDIATE takes the write lock now, so a busy store fails here and not at the first write.
  auto r = c.execute_batch(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::move(r).error();
  return Transaction(&c);
}

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself, and a ROLLBACK with no open transaction would
  // fail.
  if (c_ && c_->in_transaction()) (void)c_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  Connection* c = std::exchange(c_, nullptr);
  if (!c) return {};
  return c->execute_batch("COMMIT");
}

}  // namespace qd::sql
