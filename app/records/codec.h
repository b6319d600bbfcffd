// The JSON codec of every value type of a record (bool, integers, floats, strings, "X or null",
// lists, string maps, name sets and nested records), driven by each record's field table, with
// document readers (text with positions), value readers (parsed tree, no positions) and writers.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/json_reader.h"
#include "app/records/json_writer.h"
#include "app/records/record.h"
#include "base/result.h"

namespace records {

using Json = nlohmann::json;
using StringMap = std::map<std::string, std::string>;

// Converts between JSON and C++ values by choosing one Codec specialization per type at compile
// time; lists, optionals and records call the codec of what they hold until a scalar is reached.
// Reading has two parallel paths: the TextReader overloads consume text and track nesting, while
// the Json overloads walk a parsed tree and hand back a bare message. Both stop at the first
// failure and pass false upwards, so the target may be partly filled by then. The entry points at
// the end therefore start from a fresh value and give it out only when the whole read succeeded.
template <class T>
struct Codec;

// Having a Record<T>::fields table is what selects the record codec below. A type with both this
// table and a Names<T> list would match two specializations and not compile.
template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class T>
concept IsNameSet = requires { Names<T>::names; };

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(TextReader& r, bool& v) { return r.read_bool(v); }
  static bool read(const Json& j, bool& v, std::string& err) {
    // The comma expression stores the message and then yields false; the tree readers below repeat
    // this form. Nothing is converted, so the number 1 is refused.
    if (!j.is_boolean()) return err = type_message(describe_value(j), "a boolean"), false;
    v = j.get<bool>();
    return true;
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& v) { return r.read_string(v); }
  static bool read(const Json& j, std::string& v, std::string& err) {
    if (!j.is_string()) return err = type_message(describe_value(j), "a string"), false;
    v = j.get_ref<const std::string&>();
    return true;
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

// Supplies the type name for failure messages. The last branch takes whatever the first four do
// not, so a further integer width needs its own branch to be named correctly.
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else return "u64";
}

// Range check of a read number for an integer field; the failure message without position.
template <class T>
bool number_to_int(const Number& n, T& v, std::string& err) {
  constexpr std::string_view name = int_name<T>();
  // A number held as f64 is refused even when it has no fractional part; nothing is rounded to
  // fit.
  if (n.kind == Number::Kind::f64) return err = type_message(describe_number(n), name), false;
  if (n.kind == Number::Kind::u64) {
    // The comparison is made in 64 bits before the cast, so nothing is cut off: for a u8, 255
    // passes and 300 fails.
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return err = value_message(describe_number(n), name), false;
    v = static_cast<T>(n.u);
    return true;
  }
  // Kind i64 is taken to mean a negative number, which is why only the lower bound is checked. For
  // an i32, -5 passes; for an unsigned T this block disappears and -5 falls through to the range
  // failure.
  if constexpr (std::is_signed_v<T>) {
    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      v = static_cast<T>(n.i);
      return true;
    }
  }
  return err = value_message(describe_number(n), name), false;
}

// Brings a tree number into the form number_to_int relies on: zero and above as u64, negative as
// i64. False means j is no number, and n is then untouched.
inline bool json_number(const Json& j, Number& n) {
  switch (j.type()) {
    case Json::value_t::number_unsigned: n.kind = Number::Kind::u64; n.u = j.get<std::uint64_t>(); return true;
    case Json::value_t::number_integer: {
      std::int64_t i = j.get<std::int64_t>();
      // A tree built in code can hold 7 as a signed integer. Turning it into u64 gives it the
      // upper-bound check that number_to_int does not make for kind i64.
      if (i >= 0) {
        n.kind = Number::Kind::u64;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::Kind::i64;
        n.i = i;
      }
      return true;
    }
    case Json::value_t::number_float: n.kind = Number::Kind::f64; n.f = j.get<double>(); return true;
    default: return false;
  }
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static bool read(TextReader& r, T& v) {
    Number n;
    std::string err;
    if (!r.read_number(n, int_name<T>())) return false;
    // The range check knows no position, so its message goes through the reader's fail.
    return number_to_int(n, v, err) || r.fail(err);
  }
  static bool read(const Json& j, T& v, std::string& err) {
    Number n;
    if (!json_number(j, n)) return err = type_message(describe_value(j), int_name<T>()), false;
    return number_to_int(n, v, err);
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) w.i64(v);
    else w.u64(v);
  }
};

// Write only: a record with such a member can be written, but reading it does not compile.
template <>
struct Codec<unsigned __int128> {
  static void write(JsonWriter& w, unsigned __int128 v) { w.u128(v); }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
  // Whole numbers are accepted for a float field, so 5 becomes 5.0; the integer codec refuses the
  // reverse.
  static T convert(const Number& n) {
    // Integers go straight to the field's width; other numbers through a 64-bit float.
    switch (n.kind) {
      // Going through a double first could round twice. 9007199791611905 becomes the float
      // 9007200328482816 directly, but by way of a double it would drop to 9007199791611904, a
      // tie, and then to 9007199254740992.
      case Number::Kind::u64: return static_cast<T>(n.u);
      case Number::Kind::i64: return static_cast<T>(n.i);
      default: return static_cast<T>(n.f);
    }
  }
  static bool read(TextReader& r, T& v) {
    Number n;
    if (!r.read_number(n, name)) return false;
    v = convert(n);
    return true;
  }
  static bool read(const Json& j, T& v, std::string& err) {
    Number n;
    if (!json_number(j, n)) return err = type_message(describe_value(j), name), false;
    v = convert(n);
    return true;
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (sizeof(T) == 4) w.f32(v);
    else w.f64(v);
  }
};

// ---- containers ------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static bool read(TextReader& r, std::optional<T>& v) {
    bool is_null;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      v.reset();
      return true;
    }
    // Reading into a local first leaves v with its old content when the inner value fails.
    T x{};
    if (!Codec<T>::read(r, x)) return false;
    v = std::move(x);
    return true;
  }
  static bool read(const Json& j, std::optional<T>& v, std::string& err) {
    if (j.is_null()) {
      v.reset();
      return true;
    }
    T x{};
    if (!Codec<T>::read(j, x, err)) return false;
    v = std::move(x);
    return true;
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    // None becomes null here; leaving out the key altogether is decided earlier, in the record's
    // write.
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

// A JSON array read element by element, each in place through `read_element(r, element)`.
template <class T, class ReadElement>
bool read_list(TextReader& r, std::vector<T>& v, ReadElement&& read_element) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return r.invalid_type("a sequence");
  // enter() and leave() belong together: the level opened here is given back once the closing
  // bracket is read. A failed read returns without leave(), since the failure ends the whole read.
  if (!r.enter()) return false;
  v.clear();
  bool first = true;
  int more;
  // 1 means another element follows and a negative value a failure; the two ways out of the loop
  // are told apart after it.
  while ((more = r.next_element(first)) == 1) {
    // The element is appended first and filled in place, so a failure leaves it unfinished at the
    // end of v.
    if (!read_element(r, v.emplace_back())) return false;
  }
  if (more < 0 || !r.end_array()) return false;
  r.leave();
  return true;
}

template <class T>
struct Codec<std::vector<T>> {
  static bool read(TextReader& r, std::vector<T>& v) {
    return read_list(r, v, [](TextReader& r, T& e) { return Codec<T>::read(r, e); });
  }
  static bool read(const Json& j, std::vector<T>& v, std::string& err) {
    if (!j.is_array()) return err = type_message(describe_value(j), "a sequence"), false;
    v.clear();
    v.reserve(j.size());
    for (const Json& e : j) {
      v.emplace_back();
      if (!Codec<T>::read(e, v.back(), err)) return false;
    }
    return true;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Each value must be a string; a null or a number fails the whole map. Since std::map is sorted,
// writing gives key order, not the order in which the entries were read.
template <>
struct Codec<StringMap> {
  static bool read(TextReader& r, StringMap& v) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    v.clear();
    bool first = true;
    int more;
    std::string key, value;
    while ((more = r.next_key(first, key)) == 1) {
      if (!r.colon() || !r.read_string(value)) return false;
      // A repeated key is no error here: {"a":"1","a":"2"} leaves "2". The record codec is
      // stricter with its known keys.
      v.insert_or_assign(key, value);
    }
    if (more < 0 || !r.end_object()) return false;
    r.leave();
    return true;
  }
  static bool read(const Json& j, StringMap& v, std::string& err) {
    if (!j.is_object()) return err = type_message(describe_value(j), "a map"), false;
    v.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      std::string value;
      if (!Codec<std::string>::read(it.value(), value, err)) return false;
      v.insert_or_assign(it.key(), std::move(value));
    }
    return true;
  }
  static void write(JsonWriter& w, const StringMap& v) {
    w.begin_object();
    for (const auto& [k, val] : v) {
      w.key(k);
      w.string(val);
    }
    w.end_object();
  }
};

// ---- name sets ---------------------------------------------------------------

template <class E>
std::vector<std::string_view> name_list() {
  const auto& names = Names<E>::names;
  return {names.begin(), names.end()};
}

template <class E>
bool name_to_value(std::string_view name, E& v, std::string& err) {
  const auto& names = Names<E>::names;
  // The position in the table is the enum value, so the names must stand in the order of the
  // enumerators, counted from 0 without gaps. The match is exact, including case.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      v = static_cast<E>(k);
      return true;
    }
  }
  err = unknown_variant_message(name, name_list<E>());
  return false;
}

// The two text forms of a name, each handing the name to `map(name, v, error)`. The string form
// starts at its opening quote; the key form (an object whose single key is the name and whose value
// is null) at its opening brace, which counts as one nesting level.
template <class E, class Map>
bool read_name_string(TextReader& r, E& v, Map&& map) {
  std::string name, err;
  // The caller has only peeked at the opening quote; it must be consumed before string_body reads
  // the rest.
  r.eat();
  if (!r.string_body(&name)) return false;
  return map(name, v, err) || r.fail(err);
}

template <class E, class Map>
bool read_name_key(TextReader& r, E& v, Map&& map) {
  std::string name, err;
  if (!r.enter()) return false;
  int c = r.peek_ws();
  if (c == '}') return r.fail_peek("expected value");
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.fail_peek("key must be a string");
  r.eat();
  if (!r.string_body(&name)) return false;
  // The name is checked before the colon and the value, so an unknown name is reported even if
  // what follows is wrong too.
  if (!map(name, v, err)) return r.fail(err);
  if (!r.colon()) return false;
  c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // Testing the n separately lets another kind of value get the type message; ident then checks
  // the remaining letters of null.
  if (c != 'n') return r.invalid_type("unit");
  r.eat();
  if (!r.ident("ull")) return false;
  // Only the closing brace may follow, so {"A":null,"B":null} fails at the comma.
  c = r.peek_ws();
  if (c == '}') {
    r.eat();
    r.leave();
    return true;
  }
  return r.fail(c < 0 ? "EOF while parsing an object" : "expected value");
}

// A name set is read from a string holding the name, or from an object whose single key is the
// name and whose value is null.
template <class E>
  requires IsNameSet<E>
struct Codec<E> {
  static bool read(TextReader& r, E& v) {
    int c = r.peek_ws();
    if (c == '"') return read_name_string(r, v, name_to_value<E>);
    if (c == '{') return read_name_key(r, v, name_to_value<E>);
    return r.fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
  }
  static bool read(const Json& j, E& v, std::string& err) {
    if (j.is_string()) return name_to_value(j.get_ref<const std::string&>(), v, err);
    if (!j.is_object()) return err = type_message(describe_value(j), "string or map"), false;
    // Refuses the empty object as well as several keys, which also makes the begin() calls below
    // valid.
    if (j.size() != 1) return err = value_message("map", "map with a single key"), false;
    if (!name_to_value(j.begin().key(), v, err)) return false;
    if (!j.begin().value().is_null()) return err = type_message(describe_value(j.begin().value()), "unit"), false;
    return true;
  }
  // The inverse of name_to_value. The index is not checked, so v must be an enumerator that has an
  // entry in the table.
  static void write(JsonWriter& w, E v) { w.string(Names<E>::names[static_cast<std::size_t>(v)]); }
};

// ---- records -------------------------------------------------------------------

template <class Tuple, class F, std::size_t... I>
bool each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  // Calls f in table order and stops at the first false, so a callback must return true to reach
  // the next field. With no fields the result is true.
  return (f(std::get<I>(t), I) && ...);
}
// Turns an index known only at run time into a call with that field's own type: the fold compares
// idx with each position and stops at the match. The result is what f returned, or true when no
// position matched.
template <class Tuple, class F, std::size_t... I>
bool field_at(const Tuple& t, std::size_t idx, F&& f, std::index_sequence<I...>) {
  bool ok = true;
  (void)((idx == I ? (ok = f(std::get<I>(t)), true) : false) || ...);
  return ok;
}

// Lets the record's write test for none only on members that are optionals.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Members a record's codec leaves to another record, named in `Record<R>::kept_apart`.
template <class R>
constexpr std::size_t members_kept_apart() {
  // A record without kept_apart is valid and counts as 0.
  if constexpr (requires { Record<R>::kept_apart; })
    return std::tuple_size_v<std::decay_t<decltype(Record<R>::kept_apart)>>;
  else
    return 0;
}

// Whether the field table and kept_apart name as many members as the record has.
template <class R>
consteval bool fields_cover_members() {
  // BatchFailure has two members and two table lines, so 2 == 2 + 0 holds. A third member without
  // a line would give 3 == 2 and stop the build at the assertion in the record codec.
  return member_count<R>() == std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>> + members_kept_apart<R>();
}

template <class R>
  requires IsRecord<R>
struct Codec<R> {
  static constexpr auto& fields = Record<R>::fields;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>>;
  using Seq = std::make_index_sequence<N>;
  // The readers mark the fields that came in one 64-bit mask, one bit per table position.
  static_assert(N <= 64);
  static_assert(fields_cover_members<R>(), "a member of this record has no line in its Record<>::fields (nor in kept_apart)");

  // Built once per record type, on first use, for example "struct BatchFailure".
  static const std::string& name_text() {
    static const std::string s = "struct " + std::string(Record<R>::name);
    return s;
  }
  // Used when an array is too short, for example "struct BatchFailure with 2 elements".
  static const std::string& array_text() {
    static const std::string s = name_text() + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
    return s;
  }
  // Gives the table position of a key, or -1 for an unknown one. That position is also the key's
  // bit in the seen mask and the index for field_at.
  static int find_key(std::string_view key) {
    static const auto keys = [] {
      std::array<std::string_view, N> k{};
      each_field(fields, [&](const auto& f, std::size_t i) { return k[i] = f.key, true; }, Seq{});
      return k;
    }();
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  // Fields that did not come: defaults, none, or the missing-key failure of the first required one.
  template <class Fail>
  static bool settle(R& v, std::uint64_t seen, Fail&& fail) {
    // Runs after the object's keys are read. With seen = 0b01, field 0 is left alone and field 1
    // is handled by its absent kind. An absent optional or defaulted field is overwritten, so an
    // earlier value in v does not survive.
    return each_field(
        fields,
        [&](const auto& f, std::size_t i) {
          if (seen >> i & 1) return true;
          using T = typename std::decay_t<decltype(f)>::Type;
          switch (f.absent) {
            case Absent::required: return fail(missing_field_message(f.key));
            case Absent::optional: v.*f.member = T{}; return true;
            case Absent::defaulted: v.*f.member = f.make_default ? f.make_default() : T{}; return true;
          }
          return true;
        },
        Seq{});
  }

  template <class F>
  static bool read_field(TextReader& r, R& v, const F& f) {
    // A field's own reader takes precedence over the codec of its type. Only the text path asks
    // for it; the tree path goes by the type.
    if (f.read) return f.read(r, v.*f.member);
    return Codec<typename F::Type>::read(r, v.*f.member);
  }

  static bool read(TextReader& r, R& v) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == '{') {
      if (!r.enter()) return false;
      std::uint64_t seen = 0;
      bool first = true;
      int more;
      std::string key;
      while ((more = r.next_key(first, key)) == 1) {
        int idx = find_key(key);
        if (idx < 0) {
          // An unknown key is not an error, but its value must still be consumed so that next_key
          // finds the following entry.
          if (!r.colon() || !r.skip_value()) return false;
          continue;
        }
        // Tested before the value is read, so the first value stays in v. Unknown keys were passed
        // over above and may repeat.
        if (seen >> idx & 1) return r.fail_duplicate(key);
        seen |= std::uint64_t{1} << idx;
        if (!r.colon()) return false;
        auto read_one = [&](const auto& f) { return read_field(r, v, f); };
        if (!field_at(fields, static_cast<std::size_t>(idx), read_one, Seq{})) return false;
      }
      if (more < 0 || !r.end_object()) return false;
      r.leave();
      // Missing fields can be judged only once the object is closed, since keys may come in any
      // order.
      return settle(v, seen, [&](const std::string& m) { return r.fail(m); });
    }
    if (c == '[') {
      if (!r.enter()) return false;
      bool first = true;
      // In the array form position replaces the key: ["a.txt","in use"] fills path and then reason
      // of a BatchFailure.
      bool ok = each_field(
          fields,
          [&](const auto& f, std::size_t i) {
            using T = typename std::decay_t<decltype(f)>::Type;
            int more = r.next_element(first);
            if (more < 0) return false;
            if (more == 1) return read_field(r, v, f);
            // The array has ended early. Only defaulted fields may be missing here; an optional
            // one fails too, unlike in the object form.
            if (f.absent == Absent::defaulted) {
              v.*f.member = f.make_default ? f.make_default() : T{};
              return true;
            }
            // The array must close properly before its length is blamed. For a BatchFailure,
            // ["a.txt"] fails at i = 1, giving a length of 1 against the expected 2 elements.
            return r.end_array() && r.fail(length_message(i, array_text()));
          },
          Seq{});
      if (!ok || !r.end_array()) return false;
      r.leave();
      return true;
    }
    return r.invalid_type(name_text());
  }

  static bool read(const Json& j, R& v, std::string& err) {
    // Has the same shape as the reader's fail, so settle can serve both paths.
    auto fail = [&](const std::string& m) { return err = m, false; };
    if (j.is_object()) {
      std::uint64_t seen = 0;
      for (auto it = j.begin(); it != j.end(); ++it) {
        int idx = find_key(it.key());
        if (idx < 0) continue;
        // No duplicate test is needed, as a parsed object holds each key once.
        seen |= std::uint64_t{1} << idx;
        auto read_one = [&](const auto& f) {
          using T = typename std::decay_t<decltype(f)>::Type;
          return Codec<T>::read(it.value(), v.*f.member, err);
        };
        if (!field_at(fields, static_cast<std::size_t>(idx), read_one, Seq{})) return false;
      }
      return settle(v, seen, fail);
    }
    if (j.is_array()) {
      bool ok = each_field(
          fields,
          [&](const auto& f, std::size_t i) {
            using T = typename std::decay_t<decltype(f)>::Type;
            // Index i is both the field's table position and its place in the array, so reordering
            // the table changes what the array form means.
            if (i < j.size()) return Codec<T>::read(j[i], v.*f.member, err);
            if (f.absent == Absent::defaulted) {
              v.*f.member = f.make_default ? f.make_default() : T{};
              return true;
            }
            return fail(length_message(i, array_text()));
          },
          Seq{});
      // Surplus elements are reported only after the fields were read, so a wrong type among them
      // comes first. Three elements for a BatchFailure give a length of 3.
      if (ok && j.size() > N) return fail(length_message(j.size(), "fewer elements in array"));
      return ok;
    }
    return fail(type_message(describe_value(j), name_text()));
  }

  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    // Keys come out in table order, whatever order they were read in.
    each_field(
        fields,
        [&](const auto& f, std::size_t) {
          using T = typename std::decay_t<decltype(f)>::Type;
          // The test must be made at compile time, because the negation below does not compile for
          // members such as strings or lists. Without omit_if_none, an empty optional is written
          // as null.
          if constexpr (is_optional<T>::value) {
            if (f.omit_if_none && !(v.*f.member)) return true;
          }
          w.key(f.key);
          Codec<T>::write(w, v.*f.member);
          return true;
        },
        Seq{});
    w.end_object();
  }
};

// ---- entry points ------------------------------------------------------------------

// Reads one complete document (the value, then only white space); failures carry the position.
template <class T>
base::Result<T> read_document(std::string_view text) {
  TextReader r(text);
  T v{};
  // finish() runs only after a successful read, so an earlier failure keeps its own message.
  if (Codec<T>::read(r, v) && r.finish()) return v;
  return base::err(r.error());
}

// Reads from a stream through a buffer of the given size, to the end of the stream; a string read
// longer than `max_string_bytes` fails the read.
template <class T>
base::Result<T> read_document(TextReader::Fill fill, std::size_t buffer_size,
                              std::size_t max_string_bytes = ~std::size_t{0}) {
  TextReader r(std::move(fill), buffer_size);
  // The limit has to be set before the first read to cover the whole document; the default is the
  // largest size_t.
  r.bound_strings(max_string_bytes);
  T v{};
  if (Codec<T>::read(r, v) && r.finish()) return v;
  return base::err(r.error());
}

// Reads an already-parsed value; failures carry no position.
template <class T>
base::Result<T> read_value(const Json& j) {
  T v{};
  std::string err;
  if (Codec<T>::read(j, v, err)) return v;
  return base::err(std::move(err));
}

template <class T>
void append_json(std::string& out, const T& v, Style style = Style::compact) {
  // The writer adds to out, so text already there stays in front; to_json starts from an empty
  // string.
  JsonWriter w(out, style);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_json(const T& v, Style style = Style::compact) {
  std::string out;
  append_json(out, v, style);
  return out;
}

}  // namespace records
