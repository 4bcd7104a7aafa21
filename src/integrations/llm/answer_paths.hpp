#pragma once
// Steps into a provider's JSON answer. Each step gives null when the value is not there or
// not of the shape asked for, so a path reads as one expression.
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/json.hpp"

namespace qd::llm {

// The member `key` of an object.
inline const Json* member(const Json* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// The first element of a non-empty array.
inline const Json* first_element(const Json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &v->front();
}

// The "text" of the first element of an array that carries a string there.
inline const Json* first_text(const Json* list) {
  if (!list || !list->is_array()) return nullptr;
  for (const auto& e : *list)
    if (const Json* t = member(&e, "text"); t && t->is_string()) return t;
  return nullptr;
}

// A count: an integer from 0 to 2^64 - 1, else none.
inline std::optional<std::uint64_t> count_at(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace qd::llm
