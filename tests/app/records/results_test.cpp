// The compact layouts of command results and event payloads.
#include "app/records/results.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace {

using namespace records;

TEST(Results, Layouts) {
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, false, std::nullopt}), R"({"supported":true,"visible":false})");
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, true, std::vector<TrayIconEntry>{}}),
            R"({"supported":true,"visible":true,"trayIcons":[]})");
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, true, std::vector<TrayIconEntry>{{"uia:a", "音量", "data:image/png;base64,AA=="}}}),
            R"({"supported":true,"visible":true,"trayIcons":[{"id":"uia:a","name":"音量","icon":"data:image/png;base64,AA=="}]})");
  EXPECT_EQ(write_json(BatchOutcome{{"a", "b"}, {}}), R"({"succeeded":["a","b"],"failed":[]})");
  EXPECT_EQ(write_json(BatchOutcome{}), R"({"succeeded":[],"failed":[]})");
  EXPECT_EQ(write_json(BatchOutcome{{}, {{"C:\\x", "移入回收站失败（错误码 2）"}}}),
            R"({"succeeded":[],"failed":[{"path":"C:\\x","reason":"移入回收站失败（错误码 2）"}]})");
  EXPECT_EQ(write_json(AppStatus{"岚狸桌面", "0.4.1"}), R"({"app_name":"岚狸桌面","version":"0.4.1","platform":"windows"})");
  DesktopEntry plain{"a.txt", "C:\\a.txt", "txt", FileKind::document, {}, {}, {}, {}, 12, 1700000000, {}};
  EXPECT_EQ(write_json(plain),
            R"({"name":"a.txt","path":"C:\\a.txt","extension":"txt","kind":"document","shortcutTargetKind":null,"shortcutTargetExtension":null,"shortcutTargetPath":null,"shortcutTargetSize":null,"size":12,"modifiedAt":1700000000,"icon":null})");
  unsigned __int128 big = static_cast<unsigned __int128>(UINT64_MAX) * 1000 + 7;
  EXPECT_EQ(write_json(HotkeyDiagnostics{"middle_mouse", true, big, std::nullopt}),
            R"({"selectedHotkey":"middle_mouse","hookRunning":true,"lastMatchedKeyMsAgo":18446744073709551615007,"lastTriggeredMsAgo":null})");
  EXPECT_EQ(write_json(std::optional<GeoPosition>{}), "null");
  EXPECT_EQ(write_json(std::optional<GeoPosition>{GeoPosition{NAN, 120.5}}), R"({"latitude":null,"longitude":120.5})");
  EXPECT_EQ(write_json(std::optional<GeoPosition>{GeoPosition{31.2304, 121.4737}}), R"({"latitude":31.2304,"longitude":121.4737})");
  EXPECT_EQ(file_kind_name(FileKind::document), "document");
  EXPECT_EQ(file_kind_name(FileKind::other), "other");
  EXPECT_EQ(write_json(TopBarSystemState{"中", "tsf:1", std::nullopt, false, std::nullopt, true}),
            R"({"inputMethod":"中","inputMethodId":"tsf:1","inputMethodIcon":null,"muted":false,"batteryPercent":null,"charging":true})");
  EXPECT_EQ(write_json(SystemSoundState{true, 35}), R"({"muted":true,"volumePercent":35})");
  LocalSearchResult page{"q", {{"a", "C:\\a", SearchItemKind::audioVideo, 3, std::nullopt}}, {}, 1, 0, 50,
                         {"ready", 10, 1700000000, false, 2, std::nullopt}};
  EXPECT_EQ(write_json(page),
            R"({"query":"q","items":[{"name":"a","path":"C:\\a","kind":"audioVideo","size":3,"modifiedAt":null}],"counts":{"all":0,"document":0,"folder":0,"image":0,"audioVideo":0,"archive":0,"executable":0,"other":0},"total":1,"offset":0,"limit":50,"status":{"phase":"ready","indexedCount":10,"updatedAt":1700000000,"truncated":false,"rootCount":2,"error":null}})");
  EXPECT_EQ(write_json(TaskbarPinnedApps{{{"记事本", "C:\\n.lnk", std::nullopt, std::string("C:\\n.exe"), false}}, {}}),
            R"({"apps":[{"name":"记事本","path":"C:\\n.lnk","icon":null,"targetPath":"C:\\n.exe","searchOnly":false}],"missingApps":[]})");
}

TEST(Results, WmiSetBrightnessOutputReader) {
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json{{"ReturnValue", 0}})->ReturnValue, 0u);
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json::object()).error(), "missing field `ReturnValue`");
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json::array()).error(),
            "invalid length 0, expected struct WmiSetBrightnessOutput with 1 element");
}

}  // namespace
