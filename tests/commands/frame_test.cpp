// The command table and the argument readers: exact names, every kind, and the frame's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "commands/command_table.h"
#include "commands/frame.h"
#include "app/records/json_reader.h"

using namespace commands;
using nlohmann::json;

// The generated table is the source table: every row's name and mode, in its order.
TEST(CommandTable, HoldsTheSourceTablesCommandsWithTheirModes) {
  // If the file cannot be opened the test stops here with the path in the message. Going on would
  // hand json::parse an empty stream, which throws and hides the cause.
  std::ifstream in(ORVELANE_COMMAND_TABLE_JSON);
  ASSERT_TRUE(in) << ORVELANE_COMMAND_TABLE_JSON;
  const json rows = json::parse(in).at("commands");
  // The loop below uses one index for both tables, so a size difference must end the test here.
  // With EXPECT_EQ, a generated table shorter than the JSON would be indexed past its end.
  ASSERT_EQ(all_commands().size(), rows.size());
  // The JSON spells the modes as strings, and "ui-thread" has a hyphen where the enumerator has an
  // underscore, so the pairs are written out.
  const std::map<std::string, ExecutionMode> modes = {{"sync", ExecutionMode::sync},
                                                      {"task", ExecutionMode::task},
                                                      {"blocking", ExecutionMode::blocking},
                                                      {"ui-thread", ExecutionMode::ui_thread}};
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandSpec& c = all_commands()[i];
    const std::string name = rows[i].at("name").get<std::string>();
    EXPECT_EQ(c.name, name);
    // The contains check comes before at(), which throws std::out_of_range for a spelling missing
    // from the map. The assert names the row instead.
    ASSERT_TRUE(modes.contains(rows[i].at("mode").get<std::string>())) << name;
    EXPECT_EQ(c.mode, modes.at(rows[i].at("mode").get<std::string>())) << name;
    // This holds in both directions: a ui_thread row must have a no-reply text, and a row of
    // another mode must have an empty one.
    EXPECT_EQ(c.mode == ExecutionMode::ui_thread, !c.no_reply_text.empty()) << name;
    names.insert(c.name);
  }
  // The set keeps one copy of a repeated name, so two rows sharing a name make it smaller than the
  // row count.
  EXPECT_EQ(names.size(), rows.size()) << "no name twice";
  // The file commands' batches and disk waits never hold the UI thread.
  for (CommandId id : {CommandId::move_files, CommandId::recycle_files, CommandId::delete_file, CommandId::rename_file,
                       CommandId::create_folder, CommandId::create_desktop_folder})
    EXPECT_EQ(spec(id).mode, ExecutionMode::blocking) << spec(id).name;
}

TEST(CommandTable, EveryNameIsFoundAsItself) {
  // The cast relies on CommandId values running from 0 to kCommandCount - 1 without gaps. Each id
  // goes to its row's name and back through find_command, so a lookup that lands on a neighbouring
  // row shows up as a different id.
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto id = static_cast<CommandId>(i);
    auto found = find_command(spec(id).name);
    ASSERT_TRUE(found) << spec(id).name;
    EXPECT_EQ(*found, id);
  }
}

TEST(CommandTable, NearMissesAreNotCommands) {
  // Each name is one step away from a real one: letter case, a space at either end, a letter
  // missing or added, a plugin prefix, a hyphen for the underscore. A lookup that trims, folds
  // case or compares prefixes would accept at least one of them.
  for (std::string_view name : {"Open_url", "open_url ", " open_url", "open_ur", "open_urll", "OPEN_URL", "",
                                "plugin:opener|open_url", "open-url"}) {
    EXPECT_FALSE(find_command(name)) << '"' << name << '"';
  }
  // The explicit length 9 keeps the NUL as the ninth character after the eight of "open_url".
  // Without it the view would stop at the NUL and equal the real name.
  EXPECT_FALSE(find_command(std::string_view("open_url\0", 9)));
  EXPECT_FALSE(find_command(std::string(300, 'a')));
}

TEST(CommandTable, KeysAreInReadingOrder) {
  auto keys = args_of(*find_command("set_dock_reserved_space"));
  // The size is asserted because the checks below index up to keys[8].
  ASSERT_EQ(keys.size(), 9u);
  // Positions matter as well as names: read_command_args stops at the first key that fails, so
  // this order decides which key an error names.
  EXPECT_EQ(keys[0].key, "enabled");
  EXPECT_EQ(keys[3].key, "inset");
  EXPECT_EQ(keys[3].kind, ArgKind::u32);
  EXPECT_EQ(keys[5].key, "preserveWindowPosition");
  EXPECT_EQ(keys[8].key, "layoutScale");
  EXPECT_EQ(keys[8].kind, ArgKind::f64);
  EXPECT_EQ(spec(*find_command("empty_recycle_bin")).takes_window, true);
  EXPECT_EQ(spec(*find_command("set_dock_window_visible")).no_reply_text, "Dock 窗口操作未返回结果");
}

namespace {

// Returns the error text, or the marker "<ok>" when the value is accepted, so one table can list
// accepted and refused arguments side by side. The payload holds a pointer to args, which must
// outlive the call; false says it is not a bytes payload.
std::string read_error(std::string_view command, const json& args, std::string_view key, ArgKind kind) {
  Payload p{&args, false};
  auto r = read_command_arg(command, p, key, kind);
  return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(ReadCommandArg, AcceptsEachKind) {
  // The integers sit on the edges of their kinds: 18446744073709551615 is the largest u64,
  // -2147483648 the smallest i32 and 4294967295 the largest u32. A reader that passed through a
  // narrower or signed type would change them.
  json args = {{"s", "text"}, {"l", {"a", "b"}}, {"b", true}, {"f", 120}, {"g", 2.5}, {"u", 18446744073709551615ull},
               {"i", -2147483648}, {"w", 4294967295u}, {"n", nullptr}, {"settings", json::object()}};
  Payload p{&args, false};
  EXPECT_EQ(std::get<std::string>(*read_command_arg("c", p, "s", ArgKind::string)), "text");
  EXPECT_EQ(std::get<std::vector<std::string>>(*read_command_arg("c", p, "l", ArgKind::string_list)),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::get<bool>(*read_command_arg("c", p, "b", ArgKind::bool_)), true);
  EXPECT_EQ(std::get<double>(*read_command_arg("c", p, "f", ArgKind::f64)), 120.0);  // integers widen
  EXPECT_EQ(std::get<double>(*read_command_arg("c", p, "g", ArgKind::f64)), 2.5);
  EXPECT_EQ(std::get<std::uint64_t>(*read_command_arg("c", p, "u", ArgKind::u64)), 18446744073709551615ull);
  // The smallest i32 is written as a subtraction because 2147483648 does not fit in an int, so
  // negating that literal would not be an int expression.
  EXPECT_EQ(std::get<std::int32_t>(*read_command_arg("c", p, "i", ArgKind::i32)), -2147483647 - 1);
  EXPECT_EQ(std::get<std::uint32_t>(*read_command_arg("c", p, "w", ArgKind::u32)), 4294967295u);
  // For an optional kind an explicit null and an absent key both read as None. A required kind
  // refuses both, as the table in the next test shows with `url` and `visible`.
  EXPECT_TRUE(std::holds_alternative<None>(*read_command_arg("c", p, "n", ArgKind::optional_string)));
  EXPECT_TRUE(std::holds_alternative<None>(*read_command_arg("c", p, "absent", ArgKind::optional_string)));
  EXPECT_EQ(std::get<std::string>(*read_command_arg("c", p, "s", ArgKind::optional_string)), "text");
  // Here it is enough that an object is accepted; the content of the value is not looked at.
  EXPECT_TRUE(read_command_arg("c", p, "settings", ArgKind::settings));
}

TEST(ReadCommandArg, RefusesWithTheFrameTexts) {
  // The reason wording follows one split. An integer outside the range of its kind is an "invalid
  // value", so 4294967296, one above the u32 maximum, is reported that way. A different JSON type
  // is an "invalid type", and 2.0 counts as one for u64 although it equals a whole number. For a
  // list the text names the offending element: {"a", 3} reports integer `3`, not the sequence.
  struct Case {
    json args;
    std::string_view key;
    ArgKind kind;
    std::string_view reason;
  } cases[] = {
      {json::object(), "url", ArgKind::string, "command cmd missing required key url"},
      {{{"URL", "x"}}, "url", ArgKind::string, "command cmd missing required key url"},
      {{{"offset", -1}}, "offset", ArgKind::u64, "invalid value: integer `-1`, expected u64"},
      {{{"offset", 2.5}}, "offset", ArgKind::u64, "invalid type: floating point `2.5`, expected u64"},
      {{{"offset", 2.0}}, "offset", ArgKind::u64, "invalid type: floating point `2.0`, expected u64"},
      {{{"width", -1}}, "width", ArgKind::u32, "invalid value: integer `-1`, expected u32"},
      {{{"width", 4294967296ull}}, "width", ArgKind::u32, "invalid value: integer `4294967296`, expected u32"},
      {{{"anchorX", 2147483648ll}}, "anchorX", ArgKind::i32, "invalid value: integer `2147483648`, expected i32"},
      {{{"edge", 5}}, "edge", ArgKind::optional_string, "invalid type: integer `5`, expected a string"},
      {{{"visible", "true"}}, "visible", ArgKind::bool_, "invalid type: string \"true\", expected a boolean"},
      {{{"visible", 1}}, "visible", ArgKind::bool_, "invalid type: integer `1`, expected a boolean"},
      {{{"visible", nullptr}}, "visible", ArgKind::bool_, "invalid type: null, expected a boolean"},
      {{{"x", "a"}}, "x", ArgKind::f64, "invalid type: string \"a\", expected f64"},
      {{{"paths", "a"}}, "paths", ArgKind::string_list, "invalid type: string \"a\", expected a sequence"},
      {{{"paths", {"a", 3}}}, "paths", ArgKind::string_list, "invalid type: integer `3`, expected a string"},
      {{{"path", {{"k", 1}}}}, "path", ArgKind::string, "invalid type: map, expected a string"},
      {{{"path", {1}}}, "path", ArgKind::string, "invalid type: sequence, expected a string"},
      {{{"path", "say \"hi\"\n"}}, "path", ArgKind::bool_, "invalid type: string \"say \\\"hi\\\"\\n\", expected a boolean"},
      {{{"settings", "x"}}, "settings", ArgKind::settings, "invalid type: string \"x\", expected struct AppSettings"},
      // Windows would end these texts at the NUL and act on another name.
      {{{"path", std::string("C:\\docs\0x", 9)}}, "path", ArgKind::string,
       "invalid value: string \"C:\\\\docs\\0x\", expected a string without NUL characters"},
      {{{"name", std::string("\0", 1)}}, "name", ArgKind::string,
       "invalid value: string \"\\0\", expected a string without NUL characters"},
      {{{"paths", {"C:\\a", std::string("C:\\b\0", 5)}}}, "paths", ArgKind::string_list,
       "invalid value: string \"C:\\\\b\\0\", expected a string without NUL characters"},
      {{{"targetPath", std::string("x\0", 2)}}, "targetPath", ArgKind::optional_string,
       "invalid value: string \"x\\0\", expected a string without NUL characters"},
  };
  for (const Case& c : cases) {
    // The table holds the reason alone; the shared prefix with key and command is put in front
    // here, so a change to the prefix touches one place.
    EXPECT_EQ(read_error("cmd", c.args, c.key, c.kind),
              "invalid args `" + std::string(c.key) + "` for command `cmd`: " + std::string(c.reason))
        << c.args.dump();
  }
}

// Arguments as the bridge reads them (the records reader): -0 and integers beyond 64 bits are
// floating-point numbers, and a found float is written as the records writer writes it.
TEST(ReadCommandArg, NumbersAsTheRecordsReaderTellsThem) {
  // The arguments are kept as JSON text, not as json values, because the point is how the reader
  // classifies the number. 18446744073709551616 is one above the largest u64, so it arrives as the
  // float 1.8446744073709552e+19 and u64 refuses it as a type, while 18446744073709551615 is still
  // accepted.
  struct Case {
    std::string_view args;
    ArgKind kind;
    std::string_view reason;
  } cases[] = {
      {R"({"v":-0})", ArgKind::u64, "invalid type: floating point `-0.0`, expected u64"},
      {R"({"v":-0})", ArgKind::i32, "invalid type: floating point `-0.0`, expected i32"},
      {R"({"v":18446744073709551616})", ArgKind::u64, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"v":-9223372036854775809})", ArgKind::i32, "invalid type: floating point `-9.223372036854776e+18`, expected i32"},
      {R"({"v":1e300})", ArgKind::bool_, "invalid type: floating point `1e+300`, expected a boolean"},
      {R"({"v":1e-7})", ArgKind::string, "invalid type: floating point `1e-7`, expected a string"},
      {R"({"v":110.5})", ArgKind::u32, "invalid type: floating point `110.5`, expected u32"},
      {R"({"v":18446744073709551615})", ArgKind::u64, "<ok>"},
      {R"({"v":-0})", ArgKind::f64, "<ok>"},
  };
  for (const Case& c : cases) {
    json args;
    std::string error;
    // The parse has to succeed first, so that a wrong text below can be blamed on the argument
    // reader and not on the document reader.
    ASSERT_TRUE(records::parse_json_document(c.args, args, error)) << error;
    // "<ok>" is the marker read_error returns for an accepted value, so it is compared as it
    // stands; other reasons get the frame's prefix.
    std::string want = c.reason == "<ok>" ? "<ok>" : "invalid args `v` for command `cmd`: " + std::string(c.reason);
    EXPECT_EQ(read_error("cmd", args, "v", c.kind), want) << c.args;
  }
  json zero;
  std::string error;
  ASSERT_TRUE(records::parse_json_document(R"({"v":-0})", zero, error));
  Payload p{&zero, false};
  // Comparing with 0.0 would prove nothing, since -0.0 == 0.0 is true. The sign bit shows that the
  // minus survived parsing and reading.
  EXPECT_TRUE(std::signbit(std::get<double>(*read_command_arg("c", p, "v", ArgKind::f64))));
}

TEST(ReadCommandArg, BytesPayloadFailsEvenForOptionalKeys) {
  // There is no JSON behind a bytes payload, so args is null and the reader has to decide on the
  // flag before it follows the pointer.
  Payload p{nullptr, true};
  // An absent optional key normally reads as None. With a bytes payload no key can be looked up,
  // so the optional kind must give the same error as the required one.
  for (ArgKind kind : {ArgKind::string, ArgKind::optional_string}) {
    auto r = read_command_arg("open_ai_chat_window", p, "initialQuery", kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `initialQuery` for command `open_ai_chat_window`: command open_ai_chat_window expected "
              "a value for key initialQuery but the IPC call used a bytes payload");
  }
}

TEST(ReadCommandArgs, StopsAtTheFirstFailingKeyInOrder) {
  auto id = *find_command("rename_file");
  // Both keys are missing here, yet the error names `path`, the first in reading order.
  json none = json::object();
  auto both = read_command_args(id, Payload{&none, false});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "invalid args `path` for command `rename_file`: command rename_file missing required key path");
  // `path` is now present, so reading moves on to `newName`. The extra key `unknown` is not
  // reported.
  json only_path = {{"path", "C:\\a"}, {"unknown", 1}};
  auto second = read_command_args(id, Payload{&only_path, false});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "invalid args `newName` for command `rename_file`: command rename_file missing required key newName");

  auto resize = *find_command("resize_dock_window");
  // The negative height is a distractor: width is read earlier and is missing, so the error must
  // be about width and height is not reached.
  json bad = {{"height", -1}};
  auto r = read_command_args(resize, Payload{&bad, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `width` for command `resize_dock_window`: command resize_dock_window missing required key width");
  // Zero and false are ordinary values here; a reader that took them for missing would refuse this
  // call.
  json zeros = {{"width", 0}, {"height", 0}, {"autoHidden", false}};
  EXPECT_TRUE(read_command_args(resize, Payload{&zeros, false}));
}

TEST(Replies, AreCompactJson) {
  EXPECT_EQ(reply_null().json, "null");
  EXPECT_EQ(reply_bool(false).json, "false");
  EXPECT_EQ(reply_string("路径 \"x\"").json, "\"路径 \\\"x\\\"\"");
  EXPECT_EQ(reply_optional_string(std::nullopt).json, "null");
  // 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so a broken string
  // still gives a valid reply instead of an exception from the JSON writer.
  EXPECT_EQ(reply_string(std::string("a\xff", 2)).json, "\"a\xef\xbf\xbd\"");
  // Keys come out sorted, `a` before `b`, because nlohmann::json keeps object members in an
  // ordered map and not in insertion order.
  EXPECT_EQ(reply_json(json{{"b", 1}, {"a", {1, 2}}}).json, "{\"a\":[1,2],\"b\":1}");
}
