#pragma once
// Each command's arguments are one struct, declared beside the command's body:
//
//   struct SetSetting {
//     std::string key;
//     std::string value;
//     static constexpr auto args() {
//       return std::tuple{arg("key", &SetSetting::key), arg("value", &SetSetting::value)};
//     }
//   };
//   r.sync<SetSetting>("set_setting", [](Invocation& inv, const SetSetting& a) { ... });
//
// The key each member is read from is written once, in args(); the reader follows the
// member's type; the body reads members, so a misspelt field does not compile; every member
// must be listed (checked at compile time); and tests compare the keys with the page's
// wrappers. Arguments decode in the order args() lists them.
#include <any>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/arg_readers.hpp"
#include "ipc/invocation.hpp"
#include "ipc/ipc_results.hpp"
#include "lib/record_codecs.hpp"

namespace qd::ipc {

// The argument of key `key` filling member `member` of the command's struct A.
template <class A, class V>
struct ArgMember {
  std::string_view key;
  V A::*member;
};

template <class A, class V>
constexpr ArgMember<A, V> arg(std::string_view key, V A::*member) {
  return {key, member};
}

// A domain record that several commands take among their arguments, its members read from
// the same payload as the others (flat keys, not a nested object). Its keys are written once,
// in a specialisation beside the commands:
//
//   template <> struct FieldArgs<EventFields> {
//     static constexpr auto args() { return std::tuple{arg("summary", &EventFields::summary)}; }
//   };
//   ... args() { return std::tuple{arg("calendarId", &A::calendar_id), spread(&A::event)}; }
template <class T>
struct FieldArgs;

template <class A, class T>
struct ArgSpread {
  T A::*member;
};

template <class A, class T>
constexpr ArgSpread<A, T> spread(T A::*member) {
  return {member};
}

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Which reader a member type takes.
template <class V>
constexpr ArgDecl decl_of(std::string_view key) {
  if constexpr (std::is_same_v<V, std::string>)
    return {ArgKind::Text, key};
  else if constexpr (std::is_same_v<V, std::optional<std::string>>)
    return {ArgKind::OptText, key};
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return {ArgKind::I64, key};
  else if constexpr (std::is_same_v<V, std::optional<std::int64_t>>)
    return {ArgKind::OptI64, key};
  else if constexpr (std::is_same_v<V, bool>)
    return {ArgKind::Bool, key};
  else if constexpr (std::is_same_v<V, std::optional<bool>>)
    return {ArgKind::OptBool, key};
  else if constexpr (std::is_same_v<V, std::uint64_t>)
    return {ArgKind::Count, key};
  else if constexpr (std::is_same_v<V, std::vector<float>>)
    return {ArgKind::F32List, key};
  else if constexpr (std::is_same_v<V, std::vector<std::string>>)
    return {ArgKind::StringList, key};
  else if constexpr (std::is_same_v<V, std::optional<std::uint16_t>>)
    return {ArgKind::OptPort, key};
  else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>)
    return {ArgKind::Record, key, RecordKind::I64List};
  else if constexpr (IsVector<V>::value)
    return {ArgKind::Record, key, RecordKind::List};
  else if constexpr (rec::IsOptional<V>::value)
    return {ArgKind::Record, key, RecordKind::One, nullptr, true};
  else
    return {ArgKind::Record, key, RecordKind::One};
}

template <class V>
Result<V> decode_member(const ArgDecl& decl, const nlohmann::json& v) {
  if constexpr (std::is_same_v<V, std::optional<std::uint16_t>>) {
    auto r = read_value(decl, v);
    if (!r) return std::move(r).error();
    const auto& p = std::get<std::optional<std::int64_t>>(*r);
    return p ? V(static_cast<std::uint16_t>(*p)) : V();
  } else if constexpr (decl_of<V>({}).kind == ArgKind::Record) {
    return rec::Codec<V>::read(v, rec::ReadOptions{});
  } else {
    auto r = read_value(decl, v);
    if (!r) return std::move(r).error();
    return std::get<V>(std::move(*r));
  }
}

// A body answers Result<T> (T = void answers null); T = OJson is JSON the body built itself,
// whose shape the contract does not know.
template <class R>
struct AnswerOf;
template <class T>
struct AnswerOf<Result<T>> {
  using type = T;
};
template <class T>
struct AnswerOf<rt::Task<Result<T>>> {
  using type = T;
};

inline rec::Shape null_shape() {
  return {"null"};
}

template <class T>
constexpr rec::Shape (*answer_shape())() {
  if constexpr (std::is_same_v<T, OJson>)
    return nullptr;
  else if constexpr (std::is_void_v<T>)
    return &null_shape;
  else
    return &rec::shape_of<T>;
}

template <class T>
Result<OJson> answer_json(Result<T> r) {
  if (!r) return std::move(r).error();
  if constexpr (std::is_same_v<T, OJson>)
    return std::move(r).value();
  else if constexpr (std::is_void_v<T>)
    return OJson(nullptr);
  else
    return to_ipc_json(*r);
}

template <class T>
rt::Task<Result<OJson>> typed_answer(rt::Task<Result<T>> task) {
  co_return answer_json<T>(co_await std::move(task));
}

// The body as the dispatcher runs it: its typed answer written as JSON.
template <class F, class... Args>
auto json_answering(F body) {
  using R = std::invoke_result_t<F&, Invocation&, const Args&...>;
  using T = typename AnswerOf<R>::type;
  if constexpr (std::is_same_v<T, OJson>) {
    return body;
  } else if constexpr (std::is_same_v<R, Result<T>>) {
    return [body = std::move(body)](Invocation& inv, const Args&... a) -> Result<OJson> {
      return answer_json<T>(body(inv, a...));
    };
  } else {
    return [body = std::move(body)](Invocation& inv, const Args&... a) -> rt::Task<Result<OJson>> {
      return typed_answer<T>(body(inv, a...));
    };
  }
}

// Counts an aggregate's members: the most initialisers it takes.
struct AnyInit {
  template <class T>
  operator T() const;  // never defined: used unevaluated only
};
template <class T, class... I>
constexpr std::size_t member_count() {
  if constexpr (requires { T{I{}..., AnyInit{}}; })
    return member_count<T, I..., AnyInit>();
  else
    return sizeof...(I);
}

template <class A, class V>
void append_decls(std::vector<ArgDecl>& out, const ArgMember<A, V>& m) {
  ArgDecl d = decl_of<V>(m.key);
  d.shape = &rec::shape_of<V>;
  out.push_back(d);
}
template <class A, class T>
void append_decls(std::vector<ArgDecl>& out, const ArgSpread<A, T>&) {
  static_assert(std::tuple_size_v<decltype(FieldArgs<T>::args())> == member_count<T>(),
                "every member of a spread record is listed in its FieldArgs");
  std::apply([&](const auto&... m) { (append_decls(out, m), ...); }, FieldArgs<T>::args());
}

// Reads one argument into `out`; false (with `failed` set) when it fails.
template <class O, class V>
bool decode_arg(std::string_view name, const Payload& payload, O& out, const ArgMember<O, V>& m,
                std::optional<AppError>& failed) {
  const ArgDecl decl = decl_of<V>(m.key);
  auto r = read_arg_as(name, decl, payload, [&](const nlohmann::json& v) -> Result<void> {
    auto value = decode_member<V>(decl, v);
    if (!value) return std::move(value).error();
    out.*(m.member) = std::move(*value);
    return {};
  });
  if (!r) failed = std::move(r).error();
  return r.ok();
}
template <class O, class T>
bool decode_arg(std::string_view name, const Payload& payload, O& out, const ArgSpread<O, T>& m,
                std::optional<AppError>& failed) {
  T& record = out.*(m.member);
  return std::apply(
      [&](const auto&... f) { return (decode_arg(name, payload, record, f, failed) && ...); },
      FieldArgs<T>::args());
}

}  // namespace detail

template <class A>
concept CommandArgs = requires {
  A::args();
};

// The declarations of A's arguments, in decoding order.
template <CommandArgs A>
std::vector<ArgDecl> arg_decls() {
  std::vector<ArgDecl> out;
  std::apply([&](const auto&... m) { (detail::append_decls(out, m), ...); }, A::args());
  return out;
}

// Reads A from the payload member by member; the first failure is the answer.
template <CommandArgs A>
Result<A> decode_command_args(std::string_view name, const Payload& payload) {
  static_assert(std::tuple_size_v<decltype(A::args())> == detail::member_count<A>(),
                "every member of a command's argument struct is listed in its args()");
  A out{};
  std::optional<AppError> failed;
  std::apply([&](const auto&... m) { (detail::decode_arg(name, payload, out, m, failed) && ...); },
             A::args());
  if (failed) return std::move(*failed);
  return out;
}

// A body bound to a command: how its arguments are declared and decoded, and what runs.
struct Binding {
  std::vector<ArgDecl> args;  // empty for a body that reads none
  std::function<Result<std::any>(std::string_view name, const Payload&)> decode;  // or none
  SyncBody sync;
  AsyncBody async;
  // The answer's shape; none for a body that builds its JSON itself.
  rec::Shape (*answer)() = nullptr;
};

// Where each area binds the bodies of its commands to their names.
class BodyRegistry {
 public:
  virtual ~BodyRegistry() = default;
  virtual void bind(std::string_view name, CommandKind kind, Binding b) = 0;

  // A body that reads no arguments. Each body answers a Result of its answer's type, which the
  // contract gives the page (or of OJson, JSON it builds itself, of a shape the contract does
  // not know).
  template <class F>
  requires std::invocable<F&, Invocation&>
  void sync(std::string_view name, F body) {
    using T = typename detail::AnswerOf<std::invoke_result_t<F&, Invocation&>>::type;
    bind(name, CommandKind::Sync,
         Binding{{},
                 nullptr,
                 detail::json_answering(std::move(body)),
                 nullptr,
                 detail::answer_shape<T>()});
  }
  template <class F>
  requires std::invocable<F&, Invocation&>
  void async(std::string_view name, F body) {
    using T = typename detail::AnswerOf<std::invoke_result_t<F&, Invocation&>>::type;
    bind(name, CommandKind::Async,
         Binding{{},
                 nullptr,
                 nullptr,
                 detail::json_answering(std::move(body)),
                 detail::answer_shape<T>()});
  }
  // A body given its argument struct A.
  template <CommandArgs A, class F>
  void sync(std::string_view name, F body) {
    using T = typename detail::AnswerOf<std::invoke_result_t<F&, Invocation&, const A&>>::type;
    bind(name, CommandKind::Sync,
         Binding{arg_decls<A>(), decoder<A>(),
                 [body = detail::json_answering<F, A>(std::move(body))](Invocation& inv)
                     -> Result<OJson> { return body(inv, std::any_cast<const A&>(inv.args)); },
                 nullptr, detail::answer_shape<T>()});
  }
  template <CommandArgs A, class F>
  void async(std::string_view name, F body) {
    using T = typename detail::AnswerOf<std::invoke_result_t<F&, Invocation&, const A&>>::type;
    bind(name, CommandKind::Async,
         Binding{arg_decls<A>(), decoder<A>(), nullptr,
                 [body = detail::json_answering<F, A>(std::move(body))](
                     Invocation& inv) -> rt::Task<Result<OJson>> {
                   return body(inv, std::any_cast<const A&>(inv.args));
                 },
                 detail::answer_shape<T>()});
  }

 private:
  template <CommandArgs A>
  static auto decoder() {
    return [](std::string_view name, const Payload& p) -> Result<std::any> {
      auto a = decode_command_args<A>(name, p);
      if (!a) return std::move(a).error();
      return std::any(std::move(*a));
    };
  }
};

}  // namespace qd::ipc
