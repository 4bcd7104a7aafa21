/*
 * Turns the JSON payload of a command call into the typed values its declaration asks for, with
 * errors that name the command and the key. read_arg looks the key up through read_arg_as, which
 * hands the value, or null for an absent optional one, to read_value; that chooses a reader by the
 * declared kind, and read_record_arg does so for records. check_table_args runs this over a
 * command's declarations in order, stops at the first failure and drops the values.
 */
#include "ipc/arg_readers.hpp"

#include "lib/record_codecs.hpp"

namespace qd::ipc {

namespace {

using Json = nlohmann::json;

// Records travel inside std::any, so whoever takes one out must name exactly the type its reader
// returned; std::any_cast does no conversion.
template <class T>
Result<ArgValue> as_any(Result<T> r) {
  if (!r) return std::move(r).error();
  return ArgValue(std::any(std::move(r).value()));
}

Result<ArgValue> read_record_arg(RecordKind k, const Json& v) {
  using namespace qd::rec;
  switch (k) {
    case RecordKind::NewAccount:
      return as_any(read_record<NewAccount>(v));
    case RecordKind::UpdateAccount:
      return as_any(read_record<UpdateAccount>(v));
    case RecordKind::SendInput:
      return as_any(read_record<SendInput>(v));
    case RecordKind::DraftInput:
      return as_any(read_record<DraftInput>(v));
    case RecordKind::RuleInput:
      return as_any(read_record<RuleRecord>(v));
    case RecordKind::SaveSignature:
      return as_any(read_record<SaveSignature>(v));
    case RecordKind::TolvinDraftInput:
      return as_any(read_record<TolvinDraftInput>(v));
    case RecordKind::ChatRequest:
      return as_any(Codec<ChatRequest>::read(v, ReadOptions{}));
    case RecordKind::MsgRefList:
      return as_any(read_record_list<MsgRef>(v));
    case RecordKind::TouchInputList:
      return as_any(read_record_list<TouchInput>(v));
    case RecordKind::TouchInList:
      return as_any(read_record_list<TouchIn>(v));
    case RecordKind::MemoryInList:
      return as_any(read_record_list<MemoryIn>(v));
    case RecordKind::LeadInputList:
      return as_any(read_record_list<LeadInput>(v));
    case RecordKind::I64List:
      return as_any(Codec<std::vector<std::int64_t>>::read(v, ReadOptions{}));
    // Listed by name instead of under a default, so the compiler can warn when a new kind has no
    // case. These three end in the error below.
    case RecordKind::None:
    case RecordKind::One:
    case RecordKind::List:
      break;
  }
  return AppError::other("no reader for this record");
}

template <class T>
Result<ArgValue> plain(Result<T> r) {
  if (!r) return std::move(r).error();
  return ArgValue(std::move(r).value());
}

// Null gives an empty optional of the same T, so the type held does not depend on whether a value
// was sent.
template <class T>
Result<ArgValue> optional(const Json& v, Result<T> (*read)(const Json&)) {
  if (v.is_null()) return ArgValue(std::optional<T>{});
  auto r = read(v);
  if (!r) return std::move(r).error();
  return ArgValue(std::optional<T>(std::move(r).value()));
}

Result<std::uint64_t> read_count(const Json& v) {
  return rec::read_unsigned(v, UINT64_MAX, "usize");
}

Result<std::vector<float>> read_f32_list(const Json& v) {
  if (!v.is_array()) return AppError::other(json_text::invalid_type(v, "a sequence"));
  std::vector<float> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // The first bad element ends the reading; no partial list is returned.
    auto f = rec::read_f32(e);
    if (!f) return std::move(f).error();
    out.push_back(*f);
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const Json& v) {
  return rec::Codec<std::vector<std::string>>::read(v, rec::ReadOptions{});
}

// The kinds whose key may be missing. A new kind that accepts null in read_value must be added
// here too, or leaving its key out is an error.
bool is_optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptI64 || k == ArgKind::OptBool ||
         k == ArgKind::OptPort;
}

}  // namespace

Result<ArgValue> read_value(const ArgDecl& decl, const Json& v) {
  switch (decl.kind) {
    case ArgKind::Text:
      return plain(rec::read_string(v));
    case ArgKind::OptText:
      return optional<std::string>(v, rec::read_string);
    case ArgKind::I64:
      return plain(rec::read_i64(v));
    case ArgKind::OptI64:
      return optional<std::int64_t>(v, rec::read_i64);
    case ArgKind::Bool:
      return plain(rec::read_bool(v));
    case ArgKind::OptBool:
      return optional<bool>(v, rec::read_bool);
    case ArgKind::Count:
      return plain(read_count(v));
    case ArgKind::F32List:
      return plain(read_f32_list(v));
    case ArgKind::StringList:
      return plain(read_string_list(v));
    case ArgKind::OptPort: {
      // Read within 16 bits but held as an optional 64-bit integer, the type OptI64 also yields:
      // 65535 passes, 65536 is over the limit.
      if (v.is_null()) return ArgValue(std::optional<std::int64_t>{});
      auto p = rec::read_unsigned(v, UINT16_MAX, "u16");
      if (!p) return std::move(p).error();
      return ArgValue(std::optional<std::int64_t>(static_cast<std::int64_t>(*p)));
    }
    case ArgKind::Record:
      return read_record_arg(decl.record, v);
    // These two are not read from the payload, so they get a default-made value.
    case ArgKind::Db:
    case ArgKind::App:
      break;
  }
  return ArgValue{};
}

// For key `id` of command `open` with cause "x" the text is: invalid args `id` for command `open`:
// x
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += name;
  out += "`: ";
  out += cause;
  return out;
}

std::string state_not_managed_text(std::string_view name) {
  return "state not managed for field `db` on command `" + std::string(name) +
         "`. You must call `.manage()` before using this command";
}

Result<void> read_arg_as(std::string_view name, const ArgDecl& decl, const Payload& payload,
                         const std::function<Result<void>(const Json&)>& read) {
  const auto fail = [&](std::string_view cause) -> Result<void> {
    return AppError::other(invalid_args_text(name, decl.key, cause));
  };
  const Json* args = std::get_if<Json>(&payload);
  if (!args) {
    return fail("command " + std::string(name) + " expected a value for key " +
                std::string(decl.key) + " but the IPC call used a bytes payload");
  }
  const Json* value = nullptr;
  // JSON that is not an object, such as an array, has no keys, so each argument counts as missing.
  if (args->is_object()) {
    if (auto it = args->find(decl.key); it != args->end()) value = &*it;
  }
  if (!value) {
    // A missing key reads like an explicit null. The parentheses matter: Json{nullptr} would build
    // an array holding one null.
    if (is_optional(decl.kind) || decl.optional_record) return read(Json(nullptr));
    return fail("command " + std::string(name) + " missing required key " + std::string(decl.key));
  }
  auto r = read(*value);
  if (!r) return fail(r.error().text);
  return r;
}

Result<ArgValue> read_arg(std::string_view name, const ArgDecl& decl, const Payload& payload) {
  ArgValue out;
  // The lambda fills `out` through its reference only on success; on failure QD_TRY returns before
  // `out` is used.
  QD_TRY(read_arg_as(name, decl, payload, [&](const Json& v) -> Result<void> {
    auto r = read_value(decl, v);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
  }));
  return out;
}

Result<void> check_table_args(const CommandDecl& cmd, const Payload& payload, const App& app,
                              bool with_arguments) {
  for (const ArgDecl& decl : cmd.args) {
    if (decl.kind == ArgKind::App) continue;
    if (decl.kind == ArgKind::Db) {
      if (!app.db()) return AppError::other(state_not_managed_text(cmd.name));
      continue;
    }
    // Without `with_arguments` the payload is never looked at and only the store's presence is
    // checked.
    if (with_arguments) QD_TRY(read_arg(cmd.name, decl, payload));
  }
  return {};
}

}  // namespace qd::ipc
