#pragma once
// Rows read into described records by column name: a column fills the field whose key (or
// alias) it spells, in the key's own spelling or in snake_case ("accountId" ← account_id).
// Columns are matched once per statement. A column that fills no field, a field filled twice
// or a required field without a column is a fault of the query and fails the read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd::sql {

// The cell of column i as the database holds it.
rec::Cell cell_at(const Row& r, int i);
// "accountId" → "account_id"; a key already in snake_case stays as it is.
std::string snake_case(std::string_view key);
bool column_spells(std::string_view column, std::string_view key);
AppError column_fault(const Row& r, int i, rec::CellFit fit);

// For each column of the row, the index of the field it fills.
template <rec::DescribedRecord T>
Result<std::vector<std::size_t>> column_fields(const Row& r) {
  const rec::RecordDesc<T>& d = rec::RecordTraits<T>::desc();
  std::vector<std::size_t> out;
  std::vector<bool> filled(d.fields.size(), false);
  const int n = r.column_count();
  for (int i = 0; i < n; ++i) {
    const std::string name = r.column_name(i);
    std::size_t k = 0;
    while (k < d.fields.size() && !column_spells(name, d.fields[k].key) &&
           (d.fields[k].alias.empty() || !column_spells(name, d.fields[k].alias)))
      ++k;
    if (k == d.fields.size())
      return AppError::db("Column " + name + " fills no field of " + std::string(d.name));
    if (filled[k])
      return AppError::db("Field " + std::string(d.fields[k].key) + " of " + std::string(d.name) +
                          " filled twice");
    filled[k] = true;
    out.push_back(k);
  }
  for (std::size_t k = 0; k < d.fields.size(); ++k)
    if (!filled[k] && !d.all_defaulted && d.fields[k].presence == rec::R)
      return AppError::db("No column for field " + std::string(d.fields[k].key) + " of " +
                          std::string(d.name));
  return out;
}

// One row through a column map from column_fields.
template <rec::DescribedRecord T>
Result<T> read_row(const Row& r, const std::vector<std::size_t>& fields) {
  const rec::RecordDesc<T>& d = rec::RecordTraits<T>::desc();
  T x{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int col = static_cast<int>(i);
    rec::Cell c = cell_at(r, col);
    if (const rec::CellFit f = d.fields[fields[i]].from_cell(c, x); f != rec::CellFit::Ok)
      return column_fault(r, col, f);
  }
  return x;
}

// One row on its own (query_row).
template <rec::DescribedRecord T>
Result<T> read_row(const Row& r) {
  auto fields = column_fields<T>(r);
  if (!fields) return std::move(fields).error();
  return read_row<T>(r, *fields);
}

// A row reader for query_map and query_map_skipping: matches the columns on the first row
// and keeps the match for the rest of the statement.
template <rec::DescribedRecord T>
auto record_reader() {
  return [fields = std::optional<std::vector<std::size_t>>{}](const Row& r) mutable -> Result<T> {
    if (!fields) {
      auto m = column_fields<T>(r);
      if (!m) return std::move(m).error();
      fields = std::move(*m);
    }
    return read_row<T>(r, *fields);
  };
}

// Every row as a T; the first unreadable row fails the whole list.
template <rec::DescribedRecord T>
Result<std::vector<T>> query_records(Connection& c, std::string_view sql, const Params& p = {}) {
  return c.query_map(sql, p, record_reader<T>());
}

// Every readable row as a T; unreadable rows and a failing statement end quietly.
template <rec::DescribedRecord T>
std::vector<T> query_records_skipping(Connection& c, std::string_view sql, const Params& p = {}) {
  return c.query_map_skipping(sql, p, record_reader<T>());
}

// The one row as a T ("Query returned no rows" without one).
template <rec::DescribedRecord T>
Result<T> query_record(Connection& c, std::string_view sql, const Params& p = {}) {
  return c.query_row(sql, p, [](const Row& r) { return read_row<T>(r); });
}

}  // namespace qd::sql
