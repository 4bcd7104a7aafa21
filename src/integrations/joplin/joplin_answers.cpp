/*
 * Turns parsed JSON answers into the records that the Joplin commands hand on. The two field
 * readers check the type before they convert, so an odd answer gives a default instead of a JSON
 * type exception, and the record builders rest on them. A record can therefore come out with an
 * empty id, which is why has_joplin_id exists as a separate test.
 */
#include "integrations/joplin/joplin_answers.hpp"

#include <limits>

#include "lib/text_trim.hpp"

namespace qd {

std::string json_str_field(const Json& answer, std::string_view name) {
  if (!answer.is_object()) return {};
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::int64_t json_i64_field(const Json& answer, std::string_view name) {
  if (!answer.is_object()) return 0;
  const auto it = answer.find(name);
  if (it == answer.end()) return 0;
  // The unsigned test has to come first, because is_number_integer is true for unsigned values as
  // well: 9223372036854775808 gives 0 here, where the later branch would convert it to a negative
  // number.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

bool is_joplin_id(std::string_view id) {
  return !trim_unicode_white_space(id).empty();
}

bool has_joplin_id(const Json& item) {
  return is_joplin_id(json_str_field(item, "id"));
}

JoplinFolder folder_from_json(const Json& item) {
  return {json_str_field(item, "id"), json_str_field(item, "title")};
}

JoplinNote note_from_json(const Json& item) {
  return {json_str_field(item, "id"), json_str_field(item, "title"),
          json_str_field(item, "parent_id"), json_i64_field(item, "updated_time"),
          json_str_field(item, "body")};
}

const Json* page_items(const Json& page) {
  if (!page.is_object()) return nullptr;
  const auto it = page.find("items");
  return it != page.end() && it->is_array() ? &*it : nullptr;
}

bool page_has_more(const Json& page) {
  if (!page.is_object()) return false;
  const auto it = page.find("has_more");
  return it != page.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qd
