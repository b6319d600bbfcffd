// Errors are values: an operation returns its result or an error text, never throws across modules.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E = std::string>
struct Error {
  E value;
};

// Makes the error side of a Result: `return base::err("读取失败: " + cause);`
template <class E>
Error<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}
inline Error<std::string> err(const char* e) { return {std::string(e)}; }

// A small stand-in for std::expected (C++23): holds a T or an error E.
template <class T, class E = std::string>
class Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit by design
  template <class F>
  Result(Error<F> e) : v_(std::in_place_index<1>, E(std::move(e.value))) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Result of an operation with no value.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Error<F> e) : error_(E(std::move(e.value))), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace base
