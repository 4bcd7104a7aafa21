#pragma once
// One generic reader and writer for records described field by field: each field has its
// key, its presence (required, optional, defaulted) and a value codec chosen by its C++
// type. Records read from an object (keys matched exactly, unknown keys skipped) or from an
// array holding the fields in declared order; failures carry the strict JSON reader's texts.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_depth.hpp"
#include "lib/json_errors.hpp"
#include "lib/result.hpp"

namespace qd::rec {

enum class Presence { Required, Optional, Defaulted };
inline constexpr Presence R = Presence::Required;
inline constexpr Presence O = Presence::Optional;
inline constexpr Presence D = Presence::Defaulted;

// Reading options. Texts read whole by `parse_json_marking_duplicates` carry the keys given
// twice in an object; with refuse_duplicates a record refuses such a key.
struct ReadOptions {
  bool refuse_duplicates = false;
};

// Key under which `parse_json_marking_duplicates` lists an object's repeated keys.
inline constexpr const char* kDuplicateMarker =
    "\x01"
    "duplicate-keys";

// Parses one JSON document (white space only after it) keeping, per object, the keys that
// were given twice (the last value stays). Fails with the parser's text, or when arrays and
// objects nest deeper than kMaxJsonDepth (json_depth.hpp).
Result<Json> parse_json_marking_duplicates(std::string_view text);
// Refuses a value whose arrays and objects nest deeper than `limit`; measured without
// recursion, since copying or writing such a value recurses once per level.
Result<void> check_value_depth(const Json& v, std::size_t limit);
// Removes the duplicate markers from a value read as free-form JSON (without recursion).
void strip_duplicate_markers(Json& v);

// One value as a database column holds it (NULL, integer, real, text, blob): rows are read
// into records through the same descriptor as JSON, by column name.
using Cell =
    std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
// How a cell fitted its field: the store turns the faults into its own error texts.
enum class CellFit { Ok, WrongType, OutOfRange };

// A value's shape as the reader takes it and the writer gives it: what the page's contract
// is generated from. kind: "text", "i64", "u64", "u32", "u16", "bool", "f32", "f64",
// "json" (any value), "list" and "optional" (of `element`), "record" (described by
// `record`), or "unknown" for a type without a shape (the contract's test refuses one).
struct RecordShape;
struct Shape {
  std::string_view kind;
  Shape (*element)() = nullptr;
  RecordShape (*record)() = nullptr;
};
struct FieldShape {
  std::string_view key;
  std::string_view alias;
  Presence presence;
  bool written;
  Shape (*shape)();
};
struct RecordShape {
  std::string name;  // the C++ type's own name, without its namespaces
  bool all_defaulted = false;
  std::vector<FieldShape> fields;
};
template <class V>
Shape shape_of();

template <class T>
struct Field {
  std::string_view key;
  std::string_view alias;  // a second key filling the same field, or empty
  Presence presence = R;
  // Reads a present value (null included) into the record.
  std::function<Result<void>(const Json&, T&, const ReadOptions&)> read;
  std::function<void(const T&, OJson&)> write;
  // Fills the field from a column's cell, as strictly as the store's typed column reads.
  std::function<CellFit(Cell&, T&)> from_cell;
  // Left out when the record is written: a value kept from the page.
  bool written = true;
  Shape (*shape)() = nullptr;
};

template <class T>
struct RecordDesc {
  std::string_view name;  // as errors show it: "struct {name}"
  std::vector<Field<T>> fields;
  // Every field may be absent (the record has a default for each), also in the array form.
  bool all_defaulted = false;
};

// Specialised for every record type: static const RecordDesc<T>& desc().
template <class T>
struct RecordTraits;

// Describes record T once, for reading and writing alike: QD_RECORD(T, "Name", {field(...),
// ...}) with an optional last argument `true` when every field may be absent. Used at global
// scope or in namespace qd, beside the struct.
// Inside it, `field` also takes the members a record shares with the record it builds on.
#define QD_RECORD(T, NAME, ...)                                                       \
  template <>                                                                         \
  struct qd::rec::RecordTraits<T> {                                                   \
    template <class B, class V>                                                       \
    static qd::rec::Field<T> field(std::string_view key, V B::*m,                     \
                                   qd::rec::Presence p = qd::rec::Presence::Required, \
                                   std::string_view alias = {}) {                     \
      return qd::rec::field<T, V>(key, static_cast<V T::*>(m), p, alias);             \
    }                                                                                 \
    static const qd::rec::RecordDesc<T>& desc() {                                     \
      static const qd::rec::RecordDesc<T> d{NAME, __VA_ARGS__};                       \
      return d;                                                                       \
    }                                                                                 \
  };

template <class T>
concept DescribedRecord = requires {
  RecordTraits<T>::desc();
};

// ---- scalar readers ----
Result<std::string> read_string(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
// An unsigned integer token up to `max`; `type` names it in errors ("u16", "u32", "u64").
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view type);
Result<bool> read_bool(const Json& v);
Result<float> read_f32(const Json& v);

// ---- codecs by C++ type ----
template <class V>
struct Codec;

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Json& v, const ReadOptions&) { return read_string(v); }
  static OJson write(const std::string& s) { return s; }
};
template <>
struct Codec<std::int64_t> {
  static Result<std::int64_t> read(const Json& v, const ReadOptions&) { return read_i64(v); }
  static OJson write(std::int64_t x) { return x; }
};
template <>
struct Codec<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v, const ReadOptions&) {
    return read_unsigned(v, UINT64_MAX, "u64");
  }
  static OJson write(std::uint64_t x) { return x; }
};
template <>
struct Codec<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v, const ReadOptions&) {
    auto r = read_unsigned(v, UINT32_MAX, "u32");
    if (!r) return std::move(r).error();
    return static_cast<std::uint32_t>(*r);
  }
  static OJson write(std::uint32_t x) { return x; }
};
template <>
struct Codec<std::uint16_t> {
  static Result<std::uint16_t> read(const Json& v, const ReadOptions&) {
    auto r = read_unsigned(v, UINT16_MAX, "u16");
    if (!r) return std::move(r).error();
    return static_cast<std::uint16_t>(*r);
  }
  static OJson write(std::uint16_t x) { return x; }
};
template <>
struct Codec<bool> {
  static Result<bool> read(const Json& v, const ReadOptions&) { return read_bool(v); }
  static OJson write(bool b) { return b; }
};
template <>
struct Codec<float> {
  static Result<float> read(const Json& v, const ReadOptions&) { return read_f32(v); }
  static OJson write(float f) { return static_cast<double>(f); }
};
template <>
struct Codec<double> {
  static Result<double> read(const Json& v, const ReadOptions&) {
    if (!v.is_number()) return AppError::other(json_text::invalid_type(v, "f64"));
    return v.get<double>();
  }
  static OJson write(double d) { return d; }
};
// Free-form JSON: any value, null when absent.
template <>
struct Codec<Json> {
  static Result<Json> read(const Json& v, const ReadOptions& o) {
    QD_TRY(check_value_depth(v, kMaxJsonDepth));
    Json copy = v;
    if (o.refuse_duplicates) strip_duplicate_markers(copy);
    return copy;
  }
  static OJson write(const Json& j) { return OJson(j); }
};

template <DescribedRecord T>
Result<T> read_record(const Json& v, const ReadOptions& o = {});
template <DescribedRecord T>
OJson write_record(const T& r);

template <DescribedRecord T>
struct Codec<T> {
  static Result<T> read(const Json& v, const ReadOptions& o) { return read_record<T>(v, o); }
  static OJson write(const T& r) { return write_record(r); }
};

template <class V>
struct Codec<std::vector<V>> {
  static Result<std::vector<V>> read(const Json& v, const ReadOptions& o) {
    if (!v.is_array()) return AppError::other(json_text::invalid_type(v, "a sequence"));
    std::vector<V> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Codec<V>::read(e, o);
      if (!r) return std::move(r).error();
      out.push_back(std::move(*r));
    }
    return out;
  }
  static OJson write(const std::vector<V>& list) {
    OJson a = OJson::array();
    for (const auto& e : list) a.push_back(Codec<V>::write(e));
    return a;
  }
};

template <class V>
struct Codec<std::optional<V>> {
  static Result<std::optional<V>> read(const Json& v, const ReadOptions& o) {
    if (v.is_null()) return std::optional<V>{};
    auto r = Codec<V>::read(v, o);
    if (!r) return std::move(r).error();
    return std::optional<V>(std::move(*r));
  }
  static OJson write(const std::optional<V>& x) { return x ? Codec<V>::write(*x) : OJson(nullptr); }
};

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// A cell into a value of type V: integers and booleans need an integer, floating point an
// integer or a real, text a text, blobs a blob; an optional also takes NULL. Other types
// (nested records, lists, free-form JSON) have no column form.
template <class V>
CellFit cell_into(Cell& c, V& out) {
  if constexpr (IsOptional<V>::value) {
    if (std::holds_alternative<std::monostate>(c)) {
      out.reset();
      return CellFit::Ok;
    }
    typename V::value_type inner{};
    const CellFit f = cell_into(c, inner);
    if (f == CellFit::Ok) out = std::move(inner);
    return f;
  } else if constexpr (std::is_same_v<V, bool>) {
    const auto* i = std::get_if<std::int64_t>(&c);
    if (!i) return CellFit::WrongType;
    out = *i != 0;
    return CellFit::Ok;
  } else if constexpr (std::is_integral_v<V>) {
    const auto* i = std::get_if<std::int64_t>(&c);
    if (!i) return CellFit::WrongType;
    if (!std::in_range<V>(*i)) return CellFit::OutOfRange;
    out = static_cast<V>(*i);
    return CellFit::Ok;
  } else if constexpr (std::is_floating_point_v<V>) {
    if (const auto* i = std::get_if<std::int64_t>(&c)) {
      out = static_cast<V>(*i);
      return CellFit::Ok;
    }
    const auto* d = std::get_if<double>(&c);
    if (!d) return CellFit::WrongType;
    out = static_cast<V>(*d);
    return CellFit::Ok;
  } else if constexpr (std::is_same_v<V, std::string> ||
                       std::is_same_v<V, std::vector<std::uint8_t>>) {
    auto* v = std::get_if<V>(&c);
    if (!v) return CellFit::WrongType;
    out = std::move(*v);
    return CellFit::Ok;
  } else {
    return CellFit::WrongType;
  }
}

// The C++ name of T without its namespaces ("qd::llm::RelayUsage" gives "RelayUsage").
std::string record_type_name(const char* mangled);

template <class V>
struct ShapeOf {
  static Shape get() { return {"unknown"}; }
};
template <class V>
Shape shape_of() {
  return ShapeOf<V>::get();
}
#define QD_SCALAR_SHAPE(V, KIND)          \
  template <>                             \
  struct ShapeOf<V> {                     \
    static Shape get() { return {KIND}; } \
  };
QD_SCALAR_SHAPE(std::string, "text")
QD_SCALAR_SHAPE(std::int64_t, "i64")
QD_SCALAR_SHAPE(std::uint64_t, "u64")
QD_SCALAR_SHAPE(std::uint32_t, "u32")
QD_SCALAR_SHAPE(std::uint16_t, "u16")
QD_SCALAR_SHAPE(bool, "bool")
QD_SCALAR_SHAPE(float, "f32")
QD_SCALAR_SHAPE(double, "f64")
QD_SCALAR_SHAPE(Json, "json")
#undef QD_SCALAR_SHAPE
template <class V>
struct ShapeOf<std::vector<V>> {
  static Shape get() { return {"list", &shape_of<V>}; }
};
template <class V>
struct ShapeOf<std::optional<V>> {
  static Shape get() { return {"optional", &shape_of<V>}; }
};
template <DescribedRecord T>
RecordShape record_shape() {
  const RecordDesc<T>& d = RecordTraits<T>::desc();
  RecordShape out{record_type_name(typeid(T).name()), d.all_defaulted, {}};
  for (const auto& f : d.fields)
    out.fields.push_back({f.key, f.alias, f.presence, f.written, f.shape});
  return out;
}
template <DescribedRecord T>
struct ShapeOf<T> {
  static Shape get() { return {"record", nullptr, &record_shape<T>}; }
};

// A field of record T stored in member m; the codec follows the member's type.
template <class T, class V>
Field<T> field(std::string_view key, V T::*m, Presence p = R, std::string_view alias = {}) {
  Field<T> f;
  f.key = key;
  f.alias = alias;
  f.presence = p;
  f.read = [m](const Json& v, T& rec, const ReadOptions& o) -> Result<void> {
    auto r = Codec<V>::read(v, o);
    if (!r) return std::move(r).error();
    rec.*m = std::move(*r);
    return {};
  };
  f.write = [m](const T& rec, OJson& out) { out.push_back(Codec<V>::write(rec.*m)); };
  f.from_cell = [m](Cell& c, T& rec) { return cell_into(c, rec.*m); };
  f.shape = &shape_of<V>;
  return f;
}

// The field read as any other but never written (see Field::written).
template <class T>
Field<T> unwritten(Field<T> f) {
  f.written = false;
  return f;
}

// ---- the reader ----

template <DescribedRecord T>
Result<T> read_record(const Json& v, const ReadOptions& o) {
  const RecordDesc<T>& d = RecordTraits<T>::desc();
  T rec{};
  const auto absent_ok = [&](const Field<T>& f) { return d.all_defaulted || f.presence != R; };
  if (v.is_object()) {
    std::vector<bool> seen(d.fields.size(), false);
    if (o.refuse_duplicates) {
      if (auto mk = v.find(kDuplicateMarker); mk != v.end() && mk->is_array()) {
        for (const auto& k : *mk) {
          for (const auto& f : d.fields)
            if (k == f.key || (!f.alias.empty() && k == f.alias))
              return AppError::other(json_text::duplicate_field(f.key));
        }
      }
    }
    // Keys in the document's order (sorted); each known one read as it comes.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const Field<T>& f = d.fields[i];
        if (it.key() != f.key && (f.alias.empty() || it.key() != f.alias)) continue;
        if (seen[i]) return AppError::other(json_text::duplicate_field(f.key));
        seen[i] = true;
        if (f.presence == O && it.value().is_null()) break;
        if (auto r = f.read(it.value(), rec, o); !r) return std::move(r).error();
        break;
      }
    }
    for (std::size_t i = 0; i < d.fields.size(); ++i)
      if (!seen[i] && !absent_ok(d.fields[i]))
        return AppError::other(json_text::missing_field(d.fields[i].key));
    return rec;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const Field<T>& f = d.fields[i];
      if (i >= n) {
        if (d.all_defaulted || f.presence == D) continue;
        return AppError::other("invalid length " + std::to_string(i) + ", expected struct " +
                               std::string(d.name) + " with " + std::to_string(d.fields.size()) +
                               " elements");
      }
      if (f.presence == O && v[i].is_null()) continue;
      if (auto r = f.read(v[i], rec, o); !r) return std::move(r).error();
    }
    if (n > d.fields.size())
      return AppError::other("invalid length " + std::to_string(n) +
                             ", expected fewer elements in array");
    return rec;
  }
  return AppError::other(json_text::invalid_type(v, "struct " + std::string(d.name)));
}

template <DescribedRecord T>
Result<std::vector<T>> read_record_list(const Json& v, const ReadOptions& o = {}) {
  return Codec<std::vector<T>>::read(v, o);
}

// The record as an object with its written fields in declared order.
template <DescribedRecord T>
OJson write_record(const T& r) {
  const RecordDesc<T>& d = RecordTraits<T>::desc();
  OJson values = OJson::array();
  for (const auto& f : d.fields)
    if (f.written) f.write(r, values);
  OJson out = OJson::object();
  std::size_t i = 0;
  for (const auto& f : d.fields)
    if (f.written) out[std::string(f.key)] = std::move(values[i++]);
  return out;
}

template <DescribedRecord T>
OJson write_record_list(const std::vector<T>& list) {
  return Codec<std::vector<T>>::write(list);
}

}  // namespace qd::rec
