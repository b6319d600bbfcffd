/*
 * Pins the JSON text that the record writer produces and the exact error messages and positions of
 * the reader. Two probe types are given field tables, then written in compact and pretty form and
 * read back from text, from parsed values and from a stream fed in small pieces. The three ways of
 * reading share their rules, but only the text and stream forms add a line and column to a
 * message. Wording and column numbers are compared in full, so a small change in the parser shows
 * up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/records/codec.h"

namespace probe {

// The order matters: the value of each enumerator is its index into the name list below.
enum class Kind { document, folder, image };

// Holds one member per kind of field rule. The order of the field table also fixes the order of
// output and the positions in the array form, where the record has seven elements.
struct Item {
  std::string id;
  std::optional<std::string> path;
  bool custom = false;
  // The reader does not fall back to this 0: the field table gives a missing level the value 7.
  std::uint8_t level = 0;
  float scale = 0;
  std::vector<std::string> tags;
  records::StringMap extra;
};

struct Holder {
  std::vector<Item> items;
  std::optional<Kind> kind;
};

}  // namespace probe

namespace records {
template <>
struct Record<probe::Item> {
  static constexpr std::string_view name = "Item";
  // The three rules differ when a key is missing: required is an error, optional leaves the value
  // empty, defaulted fills in a default. The unary plus turns the lambda into a plain function
  // pointer that makes the default.
  static constexpr auto fields = std::make_tuple(
      required("id", &probe::Item::id), optional("path", &probe::Item::path),
      defaulted("custom", &probe::Item::custom), defaulted("level", &probe::Item::level, +[] { return std::uint8_t{7}; }),
      defaulted("scale", &probe::Item::scale), defaulted("tags", &probe::Item::tags),
      defaulted("extra", &probe::Item::extra));
};
template <>
struct Record<probe::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::make_tuple(required("items", &probe::Holder::items), defaulted("kind", &probe::Holder::kind));
};
template <>
struct Names<probe::Kind> {
  // Indexed by the enumerator's value, so it must keep the order and length of Kind.
  static constexpr std::array<std::string_view, 3> names = {"document", "folder", "image"};
};
}  // namespace records

namespace {

using records::Style;

// The append functions add to an existing string; these two wrappers start from an empty one so
// that a single number can be compared.
std::string f32(float v) {
  std::string s;
  records::append_f32(s, v);
  return s;
}
std::string f64(double v) {
  std::string s;
  records::append_f64(s, v);
  return s;
}

// Pins the shortest text that reads back as the same number, with .0 added to whole values. For
// float, 1e12 is still written out while 1e13 takes an exponent; at the small end 1e-6 is written
// out and 1e-7 is not. Infinity and NaN have no JSON form and become null.
TEST(JsonWriter, FloatLayout) {
  struct Case {
    float v;
    const char* text;
  };
  for (Case c : std::initializer_list<Case>{{0.96f, "0.96"},
                                             {1.0f, "1.0"},
                                             {110.5f, "110.5"},
                                             {0.0f, "0.0"},
                                             {-0.0f, "-0.0"},
                                             {1e-7f, "1e-7"},
                                             {1e-6f, "0.000001"},
                                             {1e13f, "1e+13"},
                                             {1e12f, "1000000000000.0"},
                                             {1.5e13f, "1.5e+13"},
                                             {3.4028235e38f, "3.4028235e+38"},
                                             {-2.5f, "-2.5"},
                                             {100.0f, "100.0"},
                                             {std::numeric_limits<float>::infinity(), "null"},
                                             {std::numeric_limits<float>::quiet_NaN(), "null"}})
    EXPECT_EQ(f32(c.v), c.text) << c.text;
  // For double the limits lie elsewhere: 1e15 is written out and 1e16 is not, and 1e-5 is written
  // out while 1.25e-6 is not.
  EXPECT_EQ(f64(0.96), "0.96");
  EXPECT_EQ(f64(1e15), "1000000000000000.0");
  EXPECT_EQ(f64(1e16), "1e+16");
  EXPECT_EQ(f64(1e-5), "0.00001");
  EXPECT_EQ(f64(1.25e-6), "1.25e-6");
  // Widening a float first brings out digits that 0.96f does not show on its own, so float fields
  // must go through append_f32.
  EXPECT_EQ(f64(static_cast<double>(0.96f)), "0.9599999785423279");
  EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, StringEscapes) {
  std::string s;
  records::append_json_string(s, "a\tb\x1f/中\"\\\b\f\n\r\x01\x7f");
  EXPECT_EQ(s, "\"a\\tb\\u001f/中\\\"\\\\\\b\\f\\n\\r\\u0001\x7f\"");
}

TEST(JsonWriter, CompactAndPrettyForms) {
  // The path has no value: it must be written as null, not left out.
  probe::Item item{"desktop", std::nullopt, true, 3, 0.5f, {"x", "y"}, {}};
  EXPECT_EQ(records::to_json(item),
            R"({"id":"desktop","path":null,"custom":true,"level":3,"scale":0.5,"tags":["x","y"],"extra":{}})");
  EXPECT_EQ(records::to_json(item, Style::pretty),
            "{\n  \"id\": \"desktop\",\n  \"path\": null,\n  \"custom\": true,\n  \"level\": 3,\n  \"scale\": 0.5,\n"
            "  \"tags\": [\n    \"x\",\n    \"y\"\n  ],\n  \"extra\": {}\n}");
  // Empty lists stay on one line in the pretty form too, with no line break between the brackets.
  probe::Holder empty;
  EXPECT_EQ(records::to_json(empty, Style::pretty), "{\n  \"items\": [],\n  \"kind\": null\n}");
  probe::Holder nested{{item}, probe::Kind::image};
  // The holder has its own copy of item. Emptying its tags and filling its map covers both
  // container forms one level deeper, where the indentation must grow with the nesting.
  nested.items[0].tags.clear();
  nested.items[0].extra = {{"k", "v"}};
  EXPECT_EQ(records::to_json(nested, Style::pretty),
            "{\n  \"items\": [\n    {\n      \"id\": \"desktop\",\n      \"path\": null,\n      \"custom\": true,\n"
            "      \"level\": 3,\n      \"scale\": 0.5,\n      \"tags\": [],\n      \"extra\": {\n        \"k\": \"v\"\n"
            "      }\n    }\n  ],\n  \"kind\": \"image\"\n}");
}

// Folds success and failure into one string, so that inputs which must be accepted can stand in
// the same table as the errors.
std::string read_error(std::string_view text) {
  auto r = records::read_document<probe::Item>(text);
  return r ? std::string("ok") : r.error();
}

// Columns count bytes from 1. A malformed token is mostly reported at the byte that breaks it, as
// with the x in column 12 of {"id":"a"} x. A wrong type is reported after a scalar has been
// consumed but before an opening bracket: null for tags fills columns 18 to 21 and gives 21, while
// { in column 18 gives 17.
TEST(JsonReader, MessagesAndPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Unknown fields are checked for syntax but not converted, so 1e999 passes under x and fails
  // under scale. In the array form id and path must be present, because path is optional but has
  // no default: ["a"] is too short, ["a",null] is enough, and the remaining five take their
  // defaults. An eighth element counts as trailing characters.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n  \"path\": null\n}", "missing field `id` at line 3 column 1"},
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","id"  :"a"})", "duplicate field `id` at line 1 column 16"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","custom":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"id":"a","custom":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"id":"a","custom":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {R"({"id":"a","level":256})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
      {R"({"id":"a","level":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 20"},
      {R"({"id":"a","level":2.0})", "invalid type: floating point `2.0`, expected u8 at line 1 column 21"},
      {R"({"id":"a","level":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 20"},
      {R"({"id":"a","level":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 21"},
      {R"({"id":"a","scale":null})", "invalid type: null, expected f32 at line 1 column 22"},
      {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"id":"a","extra":[]})", "invalid type: sequence, expected a map at line 1 column 18"},
      {R"({"id":"a","extra":{"k":1}})", "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"id":"a","path":nul})", "expected ident at line 1 column 21"},
      {R"({"id":"a","path":nope})", "expected ident at line 1 column 19"},
      {R"({"id":"a","x":tru})", "expected ident at line 1 column 18"},
      {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
      {R"({"id":"a"}{})", "trailing characters at line 1 column 11"},
      {"{\"id\":\"a\"} \n\t\r ", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct Item at line 1 column 1"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"id")", "EOF while parsing an object at line 1 column 5"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a" "b":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a",)", "EOF while parsing a value at line 1 column 10"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12g4"})", "invalid escape at line 1 column 12"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\ud800x"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9"},
      {R"({"id":"a","level":01})", "invalid number at line 1 column 20"},
      {R"({"id":"a","level":-})", "invalid number at line 1 column 20"},
      {R"({"id":"a","scale":1.})", "invalid number at line 1 column 21"},
      {R"({"id":"a","scale":1e})", "invalid number at line 1 column 21"},
      {R"({"id":"a","scale":1e999})", "number out of range at line 1 column 23"},
      {R"({"id":"a","scale":1e-999})", "ok"},
      {R"({"id":"a","x":1e999})", "ok"},
      {R"({"id":"a","x":[1,]})", "trailing comma at line 1 column 18"},
      {R"({"id":"a","x":{"a":1,}})", "trailing comma at line 1 column 22"},
      {R"({"id":"a","x":[[1],{"b":[2,]}]})", "trailing comma at line 1 column 28"},
      {R"({"id":"a","x":[1,}]})", "expected value at line 1 column 18"},
      {R"({"id":"a","x":{"a":1,]}})", "key must be a string at line 1 column 22"},
      {R"({"id":"a","x":[1 2]})", "expected `,` or `]` at line 1 column 18"},
      {R"({"id":"a","x":[{"a":[{},[[]]]}]})", "ok"},
      {R"({"id":"a","x":[)", "EOF while parsing a list at line 1 column 15"},
      {R"({"id":"a","x":[1)", "EOF while parsing a list at line 1 column 16"},
      {"[]", "invalid length 0, expected struct Item with 7 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Item with 7 elements at line 1 column 5"},
      {R"(["a",null])", "ok"},
      {R"(["a",null,true,1,1.5,[],{}])", "ok"},
      {R"(["a",null,true,1,1.5,[],{},1])", "trailing characters at line 1 column 28"},
      {R"(["a",null,true,1,1.5,[],{},])", "trailing comma at line 1 column 28"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["a" null])", "expected `,` or `]` at line 1 column 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(JsonReader, ValuesAndDefaults) {
  // Covers several rules in one input: a surrogate pair joins into one character, an integer is
  // accepted for a float, a repeated key in a map keeps the last value although a repeated field
  // is an error, and Id is unknown because names are case-sensitive.
  auto item = records::read_document<probe::Item>(R"({"id":"\u4e2d\ud83d\ude00","scale":3,"extra":{"k":"1","k":"2"},"Id":1})");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "中😀");
  EXPECT_EQ(item->scale, 3.0f);
  EXPECT_EQ(item->level, 7);
  EXPECT_EQ(item->extra.at("k"), "2");
  EXPECT_FALSE(item->path);
  // A value too small for a float becomes 0 without an error, unlike one that is too large.
  auto tiny = records::read_document<probe::Item>(R"({"id":"a","scale":1e-50})");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->scale, 0.0f);
  // In the array form values are matched by position, so the second element is the path; the
  // missing level still gets 7.
  auto arr = records::read_document<probe::Item>(R"(["a","p"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr->path, "p");
  EXPECT_EQ(arr->level, 7);
}

// A name is accepted as a string or as an object whose only key is the name and whose value is
// null. A wrong name lists the allowed ones in the order of the name table.
TEST(JsonReader, NameSetForms) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {R"({"items":[],"kind":"folder"})", "folder"},
      {R"({"items":[],"kind":{"image":null}})", "image"},
      {R"({"items":[],"kind":{ "image" : null } })", "image"},
      {R"({"items":[],"kind":"Image"})",
       "unknown variant `Image`, expected one of `document`, `folder`, `image` at line 1 column 26"},
      {R"({"items":[],"kind":3})", "expected value at line 1 column 20"},
      {R"({"items":[],"kind":{"image":null,"x":1}})", "expected value at line 1 column 32"},
      {R"({"items":[],"kind":{}})", "expected value at line 1 column 21"},
      {R"({"items":[],"kind":{1:null}})", "key must be a string at line 1 column 21"},
      {R"({"items":[],"kind":{"image":1}})", "invalid type: integer `1`, expected unit at line 1 column 29"},
      {R"({"items":[],"kind":{"image":null)", "EOF while parsing an object at line 1 column 32"},
  };
  for (const Case& c : cases) {
    auto h = records::read_document<probe::Holder>(c.text);
    // The value is turned back into its name through the table, so both outcomes compare as text.
    // Each accepted case sets kind, which the dereference relies on.
    std::string got = h ? std::string(records::Names<probe::Kind>::names[static_cast<int>(*h->kind)]) : h.error();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(JsonReader, NestingLimitCountsOpenLevels) {
  // Gives depth opening brackets followed by as many closing ones, so the deepest level is reached
  // at column depth.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  nlohmann::json v;
  std::string err;
  EXPECT_TRUE(records::parse_json_document(nested(127), v, err)) << err;
  // 127 open levels are allowed; the 128th bracket breaks the limit, and the error stands at its
  // own column.
  EXPECT_FALSE(records::parse_json_document(nested(128), v, err));
  EXPECT_EQ(err, "recursion limit exceeded at line 1 column 128");
}

// A value under an unknown key is skipped, and the nesting limit must not apply there. Each of the
// million rounds opens a list and an object, two million levels in all, so a skipper that called
// itself once per level would run out of stack.
TEST(JsonReader, SkippedValuesNestWithoutLimit) {
  const int depth = 1'000'000;
  std::string text = R"({"id":"a","deep":)";
  for (int k = 0; k < depth; ++k) text += "[{\"k\":";
  text += "null";
  for (int k = 0; k < depth; ++k) text += "}]";
  text += "}";
  auto item = records::read_document<probe::Item>(text);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "a");
  // Removing the last brace leaves only the outer object open. The text has no line breaks, so the
  // expected column is simply its length.
  text.pop_back();
  EXPECT_EQ(records::read_document<probe::Item>(text).error(),
            "EOF while parsing an object at line 1 column " + std::to_string(text.size()));
}

// Reads from a parsed nlohmann value, where no text position exists, so the messages end after the
// reason. The array's length is known up front here, so eight elements give a length error and not
// the trailing characters of the text form.
TEST(JsonReader, ReadsParsedValuesWithoutPositions) {
  using nlohmann::json;
  struct Case {
    json value;
    const char* result;
  };
  // nlohmann turns a braced list of key and value pairs into an object; json::array is written out
  // where a list is meant.
  const Case cases[] = {
      {json::object(), "missing field `id`"},
      {json{{"id", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"id", "a"}, {"level", 300}}, "invalid value: integer `300`, expected u8"},
      {json{{"id", "a"}, {"level", 2.0}}, "invalid type: floating point `2.0`, expected u8"},
      {json{{"id", "a"}, {"custom", nullptr}}, "invalid type: null, expected a boolean"},
      {json::array({"a"}), "invalid length 1, expected struct Item with 7 elements"},
      {json::array({"a", nullptr, true, 1, 1.5, json::array(), json::object(), 1}),
       "invalid length 8, expected fewer elements in array"},
      {json("x"), "invalid type: string \"x\", expected struct Item"},
      {json{{"id", "a"}, {"unknown", json::array({json::array()})}}, "ok"},
  };
  for (const Case& c : cases) {
    auto r = records::read_value<probe::Item>(c.value);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.value.dump();
  }
}

TEST(JsonReader, ReadsFromAStreamAcrossBufferEdges) {
  std::string text = "{\n  \"id\": \"" + std::string(50, 'x') + "\",\n  \"tags\": [\"a\\u00e9\", \"b\"],\n  \"zzz\": [1e999]\n}";
  for (std::size_t buffer : {1, 2, 3, 7, 8192}) {
    std::size_t pos = 0;
    // Copies at most cap bytes and moves pos on. Once the text is used up it returns 0, which
    // means the end of the input; nullopt is kept for a failed read.
    auto fill = [&](char* buf, std::size_t cap, std::string&) -> std::optional<std::size_t> {
      std::size_t n = std::min(cap, text.size() - pos);
      std::copy_n(text.data() + pos, n, buf);
      pos += n;
      return n;
    };
    auto item = records::read_document<probe::Item>(fill, buffer);
    ASSERT_TRUE(item) << buffer << ": " << item.error();
    EXPECT_EQ(item->tags[0], "aé");
    // The fill function shares pos by reference, so it must be rewound before the second read.
    pos = 0;
    std::string bad = text;
    // The fill function reads text itself, so the damage has to be done there while bad keeps the
    // intact copy. The swap after the check restores it for the next buffer size.
    std::swap(text, bad);
    text.replace(text.find("\"b\""), 3, "\"b\" 1");
    auto broken = records::read_document<probe::Item>(fill, buffer);
    EXPECT_EQ(broken.error(), "expected `,` or `]` at line 3 column 27") << buffer;
    std::swap(text, bad);
  }
  // A failed read gives its reason through the string argument, and the reader returns that text
  // unchanged, with no position added.
  auto failing = [](char*, std::size_t, std::string& err) -> std::optional<std::size_t> {
    err = "Input/output error (os error 5)";
    return std::nullopt;
  };
  EXPECT_EQ(records::read_document<probe::Item>(failing, 16).error(), "Input/output error (os error 5)");
}

}  // namespace
