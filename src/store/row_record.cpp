/*
 * Supports the row templates of the header: spelling tests pair columns with fields, cells carry
 * values over, and a cell that a field rejects becomes an error.
 */
#include "store/row_record.hpp"

#include <cctype>

namespace qd::sql {

rec::Cell cell_at(const Row& r, int i) {
  // Switches on the type of this row's value, so each unchecked dereference below asks for the
  // type just reported; NULL becomes monostate.
  switch (r.column_type(i)) {
    case SQLITE_INTEGER:
      return *r.get<std::int64_t>(i);
    case SQLITE_FLOAT:
      return *r.get<double>(i);
    case SQLITE_TEXT:
      return *r.get<std::string>(i);
    case SQLITE_BLOB:
      return *r.get<Blob>(i);
    default:
      return std::monostate{};
  }
}

std::string snake_case(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (const char ch : key) {
    // Each capital gets its own underscore, so "messageID" becomes "message_i_d" and does not
    // match a column message_id.
    if (std::isupper(static_cast<unsigned char>(ch))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else {
      out += ch;
    }
  }
  return out;
}

bool column_spells(std::string_view column, std::string_view key) {
  return column == key || column == snake_case(key);
}

AppError column_fault(const Row& r, int i, rec::CellFit fit) {
  // The dereference needs an integer cell, so OutOfRange must not be passed for another type.
  if (fit == rec::CellFit::OutOfRange)
    return AppError::db("Integer " + std::to_string(*r.get<std::int64_t>(i)) +
                        " out of range at index " + std::to_string(i) +
                        ", name: " + r.column_name(i));
  return r.type_error(i);
}

}  // namespace qd::sql
