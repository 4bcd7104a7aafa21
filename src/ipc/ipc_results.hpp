#pragma once
// Result encoding: how a command's result becomes the JSON of its answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/f32_json.hpp"
#include "lib/json.hpp"
#include "lib/pair_shape.hpp"
#include "lib/record_codecs.hpp"
#include "lib/result.hpp"
#include "store/message_record.hpp"

namespace qd::ipc {

inline OJson to_ipc_json(const OJson& j) {
  return j;
}
inline OJson to_ipc_json(std::int64_t x) {
  return x;
}
inline OJson to_ipc_json(std::uint64_t x) {
  return x;
}
inline OJson to_ipc_json(bool b) {
  return b;
}
// Vectors are large answers: each float in its shortest form.
inline OJson to_ipc_json(float f) {
  return f32_json(f);
}
inline OJson to_ipc_json(const std::string& s) {
  return s;
}
inline OJson to_ipc_json(const MessageDto& m) {
  return serialize_message_dto(m);
}
template <rec::DescribedRecord T>
OJson to_ipc_json(const T& r) {
  return rec::write_record(r);
}
template <class T>
OJson to_ipc_json(const std::optional<T>& o) {
  return o ? to_ipc_json(*o) : OJson(nullptr);
}
template <class T>
OJson to_ipc_json(const std::vector<T>& list) {
  OJson a = OJson::array();
  for (const auto& e : list) a.push_back(to_ipc_json(e));
  return a;
}
// [id, "text"] pairs.
inline OJson to_ipc_json(const std::vector<std::pair<std::int64_t, std::string>>& pairs) {
  OJson a = OJson::array();
  for (const auto& [id, text] : pairs) a.push_back(OJson::array({id, text}));
  return a;
}
// A pair of two integers: a two-element array.
inline OJson to_ipc_json(const std::pair<std::int64_t, std::int64_t>& p) {
  return OJson::array({p.first, p.second});
}

// Success without a value answers null.
inline Result<OJson> unit_result_to_ipc(Result<void> r) {
  if (!r) return std::move(r).error();
  return OJson(nullptr);
}
template <class T>
Result<OJson> value_result_to_ipc(Result<T> r) {
  if (!r) return std::move(r).error();
  return to_ipc_json(*r);
}

}  // namespace qd::ipc
