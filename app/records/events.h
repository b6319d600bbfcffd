// The one writer of native events: `records::event<EventId::x>(value)` compiles only when the table
// lists x as sent by native code with a payload of value's kind (`bool` for "bool", a record whose
// name is the kind, a vector of them for "Name[]", none for "null"), and writes the payload with the
// records' codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/records/codec.h"
#include "app/records/event_table.h"

namespace records {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Whether a C++ payload type is the table's payload kind.
template <class T>
consteval bool payload_is(std::string_view kind) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) return kind == "null";
  else if constexpr (std::is_same_v<T, bool>) return kind == "bool";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return kind == "u64";
  else if constexpr (std::is_same_v<T, std::string>) return kind == "string";
  else if constexpr (is_vector<T>::value)
    return kind.ends_with("[]") && payload_is<typename T::value_type>(kind.substr(0, kind.size() - 2));
  else if constexpr (IsRecord<T>) return kind == Record<T>::name;
  else return false;
}

template <EventId E, class T>
concept NativePayloadOf = event_spec(E).sent_natively && payload_is<T>(event_spec(E).payload);

template <EventId E, class T>
  requires NativePayloadOf<E, T>
EventMessage event(const T& payload) {
  constexpr const EventSpec& spec = event_spec(E);
  if constexpr (std::is_same_v<T, std::nullptr_t>) return {spec.name, spec.target, "null"};
  else return {spec.name, spec.target, to_json(payload)};
}

template <EventId E>
  requires NativePayloadOf<E, std::nullptr_t>
EventMessage event() {
  return event<E>(nullptr);
}

}  // namespace records
