/*
 * Opens SQLite databases, from a file or in memory, and turns what they hold into plain strings a
 * test can compare. A failed open or query is recorded as a test failure without ending the test,
 * so callers must be ready for a null connection or an empty list. The store dump gets its table
 * names through the string query, then steps through each table's rows with the SQLite C API on
 * the same connection.
 */
#pragma once
// Helpers for tests that inspect a store file directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "support/read_file.hpp"

namespace qd::test {

inline std::unique_ptr<sql::Connection> open_raw(const std::filesystem::path& file) {
  auto c = sql::Connection::open(file.string());
  EXPECT_TRUE(c.ok()) << app_error_display(c.error());
  return c.ok() ? std::move(*c) : nullptr;
}

// A fresh database in memory; with the store's tables when `with_schema` is set.
inline std::unique_ptr<sql::Connection> memory_db(bool with_schema = false) {
  auto c = open_raw(":memory:");
  if (c && with_schema) {
    auto applied = apply_schema(*c);
    EXPECT_TRUE(applied.ok()) << app_error_display(applied.error());
  }
  return c;
}

// Reads only the first column of each row; SQL NULL becomes the text NULL, so the result cannot
// tell it from a stored string "NULL".
inline std::vector<std::string> strings_of(sql::Connection& c, const std::string& query) {
  auto rows = c.query_map(query, {}, [](const sql::Row& r) -> Result<std::string> {
    auto v = r.get<std::optional<std::string>>(0);
    if (!v) return std::move(v).error();
    return v->value_or("NULL");
  });
  EXPECT_TRUE(rows.ok()) << query << ": " << app_error_display(rows.error());
  return rows.ok() ? *rows : std::vector<std::string>{};
}

// Every schema object and every row of every ordinary table, as text, for before/after checks.
inline std::string dump_store(sql::Connection& c) {
  std::ostringstream out;
  for (const auto& line : strings_of(c,
                                     "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM "
                                     "sqlite_master ORDER BY type, name"))
    out << line << '\n';
  // The prefixes are compared with substr because an underscore in a LIKE pattern matches any
  // character.
  for (const auto& table :
       strings_of(c,
                  "SELECT name FROM sqlite_master WHERE type='table' AND sql "
                  "NOT LIKE 'CREATE VIRTUAL%' AND substr(name, 1, 8) <> 'msg_fts_' "
                  "AND substr(name, 1, 10) <> 'msg_words_' ORDER BY name")) {
    out << "-- " << table << '\n';
    sqlite3_stmt* st = nullptr;
    const std::string q = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
    EXPECT_EQ(sqlite3_prepare_v2(c.raw(), q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        out << sqlite3_column_type(st, i) << ':' << (t ? t : "") << '|';
      }
      out << '\n';
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no branch here.
    sqlite3_finalize(st);
  }
  return out.str();
}

// The log's lines without their leading Unix seconds.
inline std::vector<std::string> log_messages(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    // Only the first space splits: "1700000000 sync done" gives "sync done", and a line without a
    // space is kept whole.
    auto sp = line.find(' ');
    out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
  }
  return out;
}

}  // namespace qd::test
