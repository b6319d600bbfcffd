/*
 * Checks the JSON forms of the settings record, the readers that take them back, and the small
 * record of the main window's place and size. Records go to text and back again, and the results
 * are compared with the default record, a golden file and the declaration table. Many reader cases
 * are built from one fragment holding the required keys, so a case adds just the member it is
 * about. Failures are compared as whole messages, with a position for text input and without one
 * for an already parsed JSON value.
 */
#include "app/settings/app_settings.h"
#include "app/settings/main_window_state_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

using settings::AppSettings;

// Binary mode keeps line ends as stored, so the comparison with the golden file is byte for byte.
// A file that cannot be opened gives an empty string, which then fails in the caller's comparison
// or parse.
std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string error_of(std::string_view text) {
  auto r = settings::parse_app_settings_text(text);
  return r ? std::string("ok") : r.error();
}

// The keys given here have no fallback when an object is read. There are no outer braces and no
// trailing comma: with_required adds the braces, the caller the comma.
constexpr const char* kRequired = R"("autoHideDesktopIcons":false,"defaultSearchEngine":"x","dockAutoHide":false,"opacity":0.5)";

// `extra` is either empty or starts with its own comma: `,"theme":null` gives an object of five
// members.
std::string with_required(std::string extra) { return std::string("{") + kRequired + extra + "}"; }

// A record read from an array names how many members it has: one a key of the declaration.
const std::string kArrayTooShort =
    "invalid length 3, expected struct AppSettings with " +
    std::to_string(std::tuple_size_v<std::decay_t<decltype(records::Record<AppSettings>::fields)>>) + " elements";

std::string golden() { return read_whole(ORVELANE_SETTINGS_GOLDEN); }

TEST(AppSettings, DefaultRecordMatchesGoldenFile) {
  EXPECT_EQ(settings::app_settings_pretty(settings::default_app_settings()), golden());
  auto back = settings::parse_app_settings_text(golden());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, settings::default_app_settings());
}

// The record is generated from the declaration the pages read: its keys stand in the table's order and
// the table's defaults, read as a stored record, are the default record.
TEST(AppSettings, DefaultRecordIsTheDeclarations) {
  auto table = nlohmann::ordered_json::parse(read_whole(ORVELANE_SETTINGS_TABLE));
  // ordered_json keeps keys as inserted. Plain json would sort them by name, and the order check
  // below would prove nothing.
  nlohmann::ordered_json defaults = nlohmann::ordered_json::object();
  for (const auto& setting : table.at("settings")) defaults[setting.at("key").get<std::string>()] = setting.at("default");
  auto written = nlohmann::ordered_json::parse(settings::app_settings_json(settings::default_app_settings()));
  std::vector<std::string> written_keys, declared_keys;
  for (const auto& [key, value] : written.items()) written_keys.push_back(key);
  for (const auto& [key, value] : defaults.items()) declared_keys.push_back(key);
  EXPECT_EQ(written_keys, declared_keys);
  auto read = settings::parse_app_settings_text(defaults.dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, settings::default_app_settings());
}

TEST(AppSettings, CompactFormHasNoWhiteSpace) {
  std::string s = settings::app_settings_json(settings::default_app_settings());
  EXPECT_EQ(s.rfind(R"({"autoHideDesktopIcons":false,"hideSystemTaskbar":true,)", 0), 0u);
  EXPECT_NE(s.find(R"("fileLocations":[{"id":"desktop","name":"desktop","kind":"desktop","path":null}],)"), std::string::npos);
  // The expected tail is 24 characters long, closing brace included, so a changed last member
  // needs a changed count.
  EXPECT_EQ(s.substr(s.size() - 24), R"(,"desktopMode":"office"})");
  EXPECT_EQ(s.find('\n'), std::string::npos);
}

// The position is given as the text up to the byte at which reading stops (the column is its end).
TEST(AppSettings, ReaderMessages) {
  struct Case {
    std::string text;
    std::string message;  // without the position suffix
    std::string until;    // last occurrence in the text, ending at the reported column ("" for none)
  };
  std::string all_but_opacity = settings::app_settings_json(settings::default_app_settings());
  // The 15 characters are `"opacity":0.96,` with its comma, so the rest stays valid JSON. Were the
  // default opacity to change, find would give npos and replace would throw.
  all_but_opacity.replace(all_but_opacity.find("\"opacity\":0.96,"), 15, "");
  const Case cases[] = {
      {"{}", "missing field `autoHideDesktopIcons`", "{}"},
      {all_but_opacity, "missing field `opacity`", all_but_opacity},
      {R"({"autoHideDesktopIcons":false})", "missing field `defaultSearchEngine`", "}"},
      {with_required(R"(,"theme":null)"), "invalid type: null, expected a string", "null"},
      {with_required(R"(,"hideSystemTaskbar":"true")"), "invalid type: string \"true\", expected a boolean", "\"true\""},
      {R"({"autoHideDesktopIcons":false,"defaultSearchEngine":"x","dockAutoHide":false,"Opacity":0.5})",
       "missing field `opacity`", "}"},
      {with_required(R"(,"theme":"a","theme":"a")"), "duplicate field `theme`", "\"theme\""},
      {with_required(R"(,"theme":"a","theme"  :"a")"), "duplicate field `theme`", "\"theme\"  "},
      {with_required(R"(,"opacity":1)"), "duplicate field `opacity`", "\"opacity\""},
      {with_required(R"(,"fileLocations":[{"id":"a","name":"b"}])"), "missing field `kind`", "\"b\"}"},
      {with_required(R"(,"fileCategories":[[]])"),
       "invalid length 0, expected struct FileCategorySetting with 3 elements", "[[]"},
      {with_required(R"(,"fileCategories":[7])"), "invalid type: integer `7`, expected struct FileCategorySetting", "[7"},
      {with_required(R"(,"fileLocations":[["a","b"]])"),
       "invalid length 2, expected struct FileLocationSetting with 4 elements", "\"b\"]"},
      {with_required(R"(,"fileLocations":[["a","b","custom",null,1]])"), "trailing characters", ",1"},
      {R"([false])", kArrayTooShort, "]"},
      {R"([true, true])", kArrayTooShort, "]"},
      {"5", "invalid type: integer `5`, expected struct AppSettings", "5"},
      {"", "EOF while parsing a value", ""},
      {"\xEF\xBB\xBF{}", "expected value", "\xEF"},
  };
  for (const Case& c : cases) {
    // Columns count bytes from 1 and name the last byte read. For `{}` the match is at 0 and 2
    // long, so the column is 2; of a byte order mark just the first byte is consumed, so it is 1.
    // White space before a colon counts too: the repeated `"theme"  :` is reported after its two
    // spaces.
    std::size_t column = c.until.empty() ? 0 : c.text.rfind(c.until) + c.until.size();
    EXPECT_EQ(error_of(c.text), c.message + " at line 1 column " + std::to_string(column)) << c.text;
  }
  // Accepted forms: keys that are unknown or differ in case are skipped with their whole value,
  // and an array may stop early once the elements without a fallback have been given. So `["x"]`
  // is a category, while `[]` above is not.
  for (std::string ok : {with_required(R"(,"Opacity":1)"), with_required(R"(,"unknown":[{"a":[1,{"b":null}]},{}])"),
                         with_required(R"(,"fileCategories":[["x"],["y","Y"],["z",null,true]])"),
                         std::string(R"([false, true, true, "q", false, 0.5])")})
    EXPECT_EQ(error_of(ok), "ok") << ok;
}

// The two flags in kRequired are false in the default record as well, so the expected record
// differs from it just in the search engine and the opacity.
TEST(AppSettings, AbsentKeysTakeTheirValues) {
  auto s = settings::parse_app_settings_text(with_required(""));
  ASSERT_TRUE(s) << s.error();
  AppSettings expected = settings::default_app_settings();
  expected.defaultSearchEngine = "x";
  expected.opacity = 0.5f;
  EXPECT_EQ(*s, expected);

  auto arr = settings::parse_app_settings_text(R"([false, true, true, "q", false, 0.5])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->defaultSearchEngine, "q");
  EXPECT_EQ(arr->dockMagnification, 110.5f);
  EXPECT_EQ(arr->launcherCategories, settings::default_launcher_categories());

  auto values = settings::parse_app_settings_text(with_required(
      R"(,"opacity":1,"dockMagnification":200,"theme":"purple","launcherLayout":null,"customAppCategories":{"a":"1","a":"2"},"fileCategories":[{"id":"x"}],"fileLocations":[["a","b","custom","D:\\x"]])"));
  EXPECT_FALSE(values);  // opacity given twice
  // The same members with opacity given once. Integers are accepted for float fields, null leaves
  // the optional layout empty, and a repeated key inside a map keeps its last value, although a
  // repeated field of the record is an error.
  values = settings::parse_app_settings_text(
      R"({"autoHideDesktopIcons":false,"defaultSearchEngine":"x","dockAutoHide":false,"opacity":1,"dockMagnification":200,"theme":"purple","launcherLayout":null,"customAppCategories":{"a":"1","a":"2"},"fileCategories":[{"id":"x"}],"fileLocations":[["a","b","custom","D:\\x"]]})");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->opacity, 1.0f);
  EXPECT_EQ(values->dockMagnification, 200.0f);
  EXPECT_EQ(values->theme, "purple");
  EXPECT_FALSE(values->launcherLayout);
  EXPECT_EQ(values->customAppCategories.at("a"), "2");
  ASSERT_EQ(values->fileCategories.size(), 1u);
  EXPECT_EQ(values->fileCategories[0], (settings::FileCategorySetting{"x", std::nullopt, false}));
  ASSERT_EQ(values->fileLocations.size(), 1u);
  EXPECT_EQ(values->fileLocations[0], (settings::FileLocationSetting{"a", "b", "custom", std::string("D:\\x")}));
}

// This reader works on a parsed value, so its messages carry no line or column. It follows the
// text reader's rules for missing fields, wrong types and arrays.
TEST(AppSettings, ReadsTheSaveSettingsArgument) {
  using nlohmann::json;
  json value = json::parse(settings::app_settings_json(settings::default_app_settings()));
  auto same = settings::parse_app_settings(value);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, settings::default_app_settings());
  value.erase("opacity");
  EXPECT_EQ(settings::parse_app_settings(value).error(), "missing field `opacity`");
  EXPECT_EQ(settings::parse_app_settings(json("x")).error(), "invalid type: string \"x\", expected struct AppSettings");
  EXPECT_EQ(settings::parse_app_settings(json::array({false})).error(),
            kArrayTooShort);
  json arr = json::array({false, true, true, "q", false, 0.5});
  auto from_array = settings::parse_app_settings(arr);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->defaultSearchEngine, "q");
  json wrong = json::parse(settings::app_settings_json(settings::default_app_settings()));
  wrong["theme"] = nullptr;
  EXPECT_EQ(settings::parse_app_settings(wrong).error(), "invalid type: null, expected a string");
}

// The values are picked to expose careless writing. Quotes and backslashes need escapes, the
// layout is JSON held in a string and must come back as a string, and 0.1f and 1e-7f are not exact
// in binary, so enough digits must be written to give back the same float.
TEST(AppSettings, RoundTripKeepsEveryValue) {
  AppSettings s = settings::default_app_settings();
  s.customAppCategories = {{"记事本", "工具"}, {"a\"b", "c\\d"}};
  s.customFileCategories = {{"C:\\x.txt", "custom:1"}};
  s.fileCategories.push_back({"custom:1", std::string("票据"), true});
  s.fileLocations.push_back({"custom:2", "工作", "custom", std::string("D:\\工作")});
  s.removedApps = {"a", "b"};
  s.launcherLayout = R"({"folders":[]})";
  s.opacity = 0.1f;
  s.dockWindowOpacity = 1e-7f;
  for (auto style : {settings::app_settings_pretty(s), settings::app_settings_json(s)}) {
    auto back = settings::parse_app_settings_text(style);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
}

}  // namespace

namespace {

// x takes a negative value while width refuses one, and an unknown member is skipped. Columns
// again end at the last byte read: in `{"width":-1}` the number ends at byte 11, and a missing
// field is reported at the closing brace, byte 34 in the case below.
TEST(MainWindowState, FileFormAndReader) {
  settings::MainWindowState s{1280, 800, -8, 20, true};
  const std::string text = settings::main_window_state_text(s);
  EXPECT_EQ(text, "{\n  \"width\": 1280,\n  \"height\": 800,\n  \"x\": -8,\n  \"y\": 20,\n  \"maximized\": true\n}");
  auto back = settings::parse_main_window_state(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_TRUE(settings::parse_main_window_state(R"({"width":1,"height":2,"x":3,"y":4,"maximized":false,"extra":[]})"));
  EXPECT_EQ(settings::parse_main_window_state(R"({"width":1,"height":2,"x":3,"y":4})").error(),
            "missing field `maximized` at line 1 column 34");
  EXPECT_EQ(settings::parse_main_window_state(R"({"width":-1})").error(),
            "invalid value: integer `-1`, expected u32 at line 1 column 11");
  EXPECT_EQ(settings::parse_main_window_state(R"({"width":1,"height":2,"x":3,"y":4,"maximized":1})").error(),
            "invalid type: integer `1`, expected a boolean at line 1 column 47");
  EXPECT_EQ(settings::parse_main_window_state("[1,2,3,4]").error(),
            "invalid length 4, expected struct MainWindowState with 5 elements at line 1 column 9");
}

}  // namespace
