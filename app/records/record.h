// How a record describes its JSON form: its name and its fields in declared order, each with its key
// and what an absent key gives. Light on purpose: record headers include this, not the codec.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace records {

class TextReader;

enum class Absent { required, optional, defaulted };

template <class R, class T>
struct Field {
  using Owner = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  Absent absent;
  T (*make_default)() = nullptr;  // defaulted without one: a value-initialised T
  bool omit_if_none = false;      // writers leave the key out when an optional holds none
  bool (*read)(TextReader&, T&) = nullptr;  // a named reading step of its own instead of the type's
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Absent::required};
}
// "X or null" with no default: absent in an object gives none; must be present in the array form.
template <class R, class T>
constexpr Field<R, T> optional(std::string_view key, T R::*member) {
  return {key, member, Absent::optional};
}
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member, T (*make_default)() = nullptr) {
  return {key, member, Absent::defaulted, make_default};
}
template <class R, class T>
constexpr Field<R, T> omitted_if_none(std::string_view key, T R::*member) {
  return {key, member, Absent::optional, nullptr, true};
}
// A field whose text form is read by `read`; the tree and the writers still go by the type.
template <class R, class T>
constexpr Field<R, T> read_with(Field<R, T> field, bool (*read)(TextReader&, T&)) {
  field.read = read;
  return field;
}

namespace detail {
struct AnyMember {
  template <class T>
  operator T() const;  // never called: only asked whether it converts
};
template <class R, std::size_t... I>
constexpr bool takes_initialisers(std::index_sequence<I...>) {
  return requires { R{(void(I), AnyMember{})...}; };
}
}  // namespace detail

// The members of an aggregate record: the most initialisers its braces take. The codec holds it
// against the record's field table, so a member added without its line does not compile.
template <class R, std::size_t N = 0>
consteval std::size_t member_count() {
  if constexpr (!detail::takes_initialisers<R>(std::make_index_sequence<N + 1>{})) return N;
  else return member_count<R, N + 1>();
}

// Specialised per record:
//   static constexpr std::string_view name = "AppSettings";
//   static constexpr auto fields = std::make_tuple(required("autoHideDesktopIcons", &AppSettings::...), ...);
// and, for a member another record writes, `static constexpr auto kept_apart = std::make_tuple(&R::member);`.
template <class R>
struct Record;

// Specialised per name set (an enum whose values are 0..n-1):
//   static constexpr std::array<std::string_view, n> names = {...};
template <class E>
struct Names;

}  // namespace records
