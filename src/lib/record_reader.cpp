/*
 * Holds the part of record reading that needs no templates: scalar readers that return a value or
 * a mismatch message, a parser that notes repeated keys, and two walks over a finished document.
 * MarkingSax receives nlohmann's parse events and keeps a stack with one frame per open object or
 * array; a closed one is put into its parent, or becomes the root. Repeats are listed inside the
 * object concerned under kDuplicateMarker, an extra entry that stays until strip_duplicate_markers
 * removes it.
 */
#include "lib/record_reader.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "lib/json_depth.hpp"
#include "lib/unicode_text.hpp"

namespace qd::rec {

// Keeps the mangled name if demangling fails. Colons inside template arguments are skipped:
// "qd::Box<a::B>" gives "Box<a::B>".
std::string record_type_name(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> full(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && full ? full.get() : mangled;
  // The last segment outside any template arguments.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':') start = i + 1;
  }
  return name.substr(start);
}

using json_text::invalid_type;
using json_text::invalid_value;

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return AppError::other(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::int64_t> read_i64(const Json& v) {
  // is_number_integer also holds for unsigned storage, which needs the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX))
      return AppError::other(invalid_value("integer `" + std::to_string(u) + "`", "i64"));
    return static_cast<std::int64_t>(u);
  }
  return AppError::other(invalid_type(v, "i64"));
}

// `max` lets one function serve several widths: with 65535, the number 70000 is an invalid value,
// while a string is an invalid type.
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view type) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return AppError::other(invalid_value("integer `" + std::to_string(u) + "`", type));
    return u;
  }
  if (v.is_number_integer()) {
    // Parsed text keeps non-negative integers unsigned, but a value built in code may hold
    // one as signed.
    const auto i = v.get<std::int64_t>();
    // The sign is tested first, since the cast would turn -1 into 18446744073709551615.
    if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
    return AppError::other(invalid_value("integer `" + std::to_string(i) + "`", type));
  }
  return AppError::other(invalid_type(v, type));
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return AppError::other(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<float> read_f32(const Json& v) {
  // Unsigned goes first: read as signed, a number above INT64_MAX would turn negative.
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  if (v.is_number_float()) {
    // Out of float range the cast is undefined; such numbers become infinities.
    const double d = v.get<double>();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
  return AppError::other(invalid_type(v, "f32"));
}

namespace {

// Builds the document like the standard reader does, and lists in each object the keys
// that were given more than once.
class MarkingSax : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool b) override { return put(Json(b)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& s) override { return put(Json(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{Json::object(), {}, {}});
    return true;
  }
  // The object under construction holds every key given so far: a key it already has is a
  // repeat (no set of its own per object, which cost an allocation per key).
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // Each occurrence after the first is noted, so a key given three times is listed twice.
    if (f.value.contains(k)) f.dups.push_back(k);
    f.key = std::move(k);
    return true;
  }
  bool end_object() override {
    // The frame leaves the stack before put runs, because put takes the top frame for the parent.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    // Objects without repeats get no marker entry.
    if (!f.dups.empty()) f.value[kDuplicateMarker] = Json(std::move(f.dups));
    return put(std::move(f.value));
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{Json::array(), {}, {}});
    return true;
  }
  bool end_array() override {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(f.value));
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // sax_parse returns only a bool, so the text is kept here for the caller.
    error = echoed_body(ex.what(), kParserMessageCodePoints);
    return false;
  }

 private:
  bool too_deep() {
    // Called before the push: with a limit of 2, "[[" is accepted and a third bracket refused.
    if (stack_.size() < kMaxJsonDepth) return false;
    error = json_too_deep_text();
    return true;
  }
  struct Frame {
    Json value;
    std::string key;
    std::vector<std::string> dups;
  };
  // In an object the value goes under the key stored last, and a repeated key's later value
  // replaces the earlier one.
  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().value.is_array()) {
      stack_.back().value.push_back(std::move(v));
    } else {
      stack_.back().value[stack_.back().key] = std::move(v);
    }
    return true;
  }
  std::vector<Frame> stack_;
};

}  // namespace

Result<Json> parse_json_marking_duplicates(std::string_view text) {
  MarkingSax sax;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
  if (!ok) return AppError::other(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(sax.root);
}

Result<void> check_value_depth(const Json& v, std::size_t limit) {
  // Level by level, so a value built deeper than any parser here allows is measured without
  // recursing.
  std::vector<const Json*> level{&v}, next;
  // Only objects and arrays count as levels: with a limit of 2, [[1]] passes and [[[]]] is
  // refused.
  for (std::size_t depth = 1; !level.empty(); ++depth) {
    next.clear();
    for (const Json* e : level) {
      if (!e->is_structured()) continue;
      if (depth > limit) return AppError::other(json_too_deep_text(limit));
      for (const auto& child : *e) next.push_back(&child);
    }
    // Swapping keeps both buffers for reuse.
    level.swap(next);
  }
  return {};
}

void strip_duplicate_markers(Json& v) {
  std::vector<Json*> pending{&v};
  while (!pending.empty()) {
    Json* e = pending.back();
    pending.pop_back();
    // Erased before the children are queued, or `pending` would hold a pointer to the removed
    // list.
    if (e->is_object()) e->erase(kDuplicateMarker);
    if (e->is_structured())
      for (auto& child : *e) pending.push_back(&child);
  }
}

}  // namespace qd::rec
