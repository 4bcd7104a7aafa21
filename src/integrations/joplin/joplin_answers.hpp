#pragma once
// Reading the Web Clipper's answers. Members are read leniently: a missing member or one of
// another type reads as empty text or 0. Only the id may not be missing or blank: an answer
// without one names nothing that could be opened or saved.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"

namespace qd {

// One notebook as the page sees it.
struct JoplinFolder {
  std::string id;
  std::string title;
};

// The member when it is a JSON string; otherwise (missing, another type, an answer that is
// not an object) the empty text.
std::string json_str_field(const Json& answer, std::string_view name);

// The member when it is a JSON integer within the signed 64-bit range; otherwise 0 (a
// fraction, a larger number, text).
std::int64_t json_i64_field(const Json& answer, std::string_view name);

// Whether the text can be an id: a blank one (Unicode white space only) names nothing.
bool is_joplin_id(std::string_view id);

// Whether the element is an object whose `id` is text that can be an id.
bool has_joplin_id(const Json& item);

JoplinFolder folder_from_json(const Json& item);
// `body` only when the answer carries it (a single note); listings leave it empty.
JoplinNote note_from_json(const Json& item);

// A page's `items` when it is an array, else null (nothing on this page).
const Json* page_items(const Json& page);
// Another page follows only when `has_more` is the JSON value true (not "true", not 1).
bool page_has_more(const Json& page);

}  // namespace qd

QD_RECORD(qd::JoplinFolder, "JoplinFolder",
          {field("id", &JoplinFolder::id), field("title", &JoplinFolder::title)})
