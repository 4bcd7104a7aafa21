/*
 * Carries success or failure in the return value. A Result<T> holds its value or its error in one
 * variant, while a Result<void> holds just an optional error, empty on success. The macros
 * evaluate an expression once, test ok() and, on failure, return the bare AppError, which converts
 * implicitly into the enclosing function's own Result type. An error can thus pass through
 * functions with different value types.
 */
#pragma once
// Result<T>: a value or an AppError (g++ 12 has no std::expected).
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/app_error.hpp"

namespace qd {

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Lets a Result<std::string> be returned from a string literal. The exclusions leave T, AppError
  // and Result itself to the other constructors.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, AppError> &&
             !std::is_same_v<std::decay_t<U>, Result<T>>)
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}
  Result(AppError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the wrong side throws (std::bad_variant_access) in every build type.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the value out but leaves the variant's index alone, so ok() stays true afterwards.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

  // The fallback is built even on success, and a named result needs std::move to call this.
  T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  // Default construction means success, which is why `return {};` works.
  Result() = default;
  Result(AppError e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Misuse throws in every build type, as for Result<T>.
  void value() const {
    if (e_) throw std::logic_error("value() of a failed result: " + e_->text);
  }
  // On a successful result this throws std::bad_optional_access.
  const AppError& error() const& { return e_.value(); }
  AppError&& error() && { return std::move(e_.value()); }

 private:
  std::optional<AppError> e_;
};

inline Result<void> ok_void() { return {}; }

}  // namespace qd

#define QD_CONCAT_INNER(a, b) a##b
#define QD_CONCAT(a, b) QD_CONCAT_INNER(a, b)

// Propagate a failed Result out of the enclosing function.
#define QD_TRY(expr)                                                 \
  do {                                                               \
    auto&& qd_try_r_ = (expr);                                       \
    if (!qd_try_r_.ok()) return std::move(qd_try_r_).error();        \
  } while (0)

// Declare or assign `lhs` from the value of a Result, propagating its error.
#define QD_TRY_ASSIGN(lhs, expr) QD_TRY_ASSIGN_IMPL(QD_CONCAT(qd_try_v_, __LINE__), lhs, expr)
// Expands to several statements without a block, so a variable declared in lhs stays visible
// afterwards; an unbraced if would govern just the first.
#define QD_TRY_ASSIGN_IMPL(tmp, lhs, expr)                 \
  auto tmp = (expr);                                       \
  if (!tmp.ok()) return std::move(tmp).error();            \
  lhs = std::move(tmp).value()

// The same for coroutines.
#define QD_CO_TRY(expr)                                              \
  do {                                                               \
    auto&& qd_try_r_ = (expr);                                       \
    if (!qd_try_r_.ok()) co_return std::move(qd_try_r_).error();     \
  } while (0)
#define QD_CO_TRY_ASSIGN(lhs, expr) QD_CO_TRY_ASSIGN_IMPL(QD_CONCAT(qd_try_v_, __LINE__), lhs, expr)
// A coroutine may not use plain return, hence co_return here.
#define QD_CO_TRY_ASSIGN_IMPL(tmp, lhs, expr)              \
  auto tmp = (expr);                                       \
  if (!tmp.ok()) co_return std::move(tmp).error();         \
  lhs = std::move(tmp).value()
