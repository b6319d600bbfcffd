// The compact layouts of the shell's command results and event payloads, and the WMI output reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/global_hotkey.h"
#include "shell/system_controls.h"
#include "shell/taskbar.h"
#include "shell/wmi_brightness.h"

namespace {

using namespace records;

// Each text is compared byte for byte, which fixes the key order, the lack of spaces and the
// unescaped UTF-8. An empty optional has two forms here: the tray icon list drops its key, while
// the hotkey, icon and battery values write null.
TEST(ShellRecords, Layouts) {
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, false, std::nullopt}), R"({"supported":true,"visible":false})");
  // A list that is present but empty still writes `[]`, so it stays distinct from the absent list
  // above.
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, true, std::vector<TrayIconEntry>{}}),
            R"({"supported":true,"visible":true,"trayIcons":[]})");
  EXPECT_EQ(write_json(TaskbarVisibilityState{true, true, std::vector<TrayIconEntry>{{"uia:a", "音量", "data:image/png;base64,AA=="}}}),
            R"({"supported":true,"visible":true,"trayIcons":[{"id":"uia:a","name":"音量","icon":"data:image/png;base64,AA=="}]})");
  // The cast comes before the product, which would otherwise wrap in 64 bits. The result,
  // 18446744073709551615007, must print in full.
  unsigned __int128 big = static_cast<unsigned __int128>(UINT64_MAX) * 1000 + 7;
  EXPECT_EQ(write_json(HotkeyDiagnostics{"middle_mouse", true, big, std::nullopt}),
            R"({"selectedHotkey":"middle_mouse","hookRunning":true,"lastMatchedKeyMsAgo":18446744073709551615007,"lastTriggeredMsAgo":null})");
  EXPECT_EQ(write_json(TopBarSystemState{"中", "tsf:1", std::nullopt, false, std::nullopt, true}),
            R"({"inputMethod":"中","inputMethodId":"tsf:1","inputMethodIcon":null,"muted":false,"batteryPercent":null,"charging":true})");
  EXPECT_EQ(write_json(SystemSoundState{true, 35}), R"({"muted":true,"volumePercent":35})");
}

TEST(ShellRecords, WmiSetBrightnessOutputReader) {
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json{{"ReturnValue", 0}})->ReturnValue, 0u);
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json::object()).error(), "missing field `ReturnValue`");
  // An array is judged by its length, so the empty one fails with a different text from the empty
  // object.
  EXPECT_EQ(read_wmi_set_brightness_output(nlohmann::json::array()).error(),
            "invalid length 0, expected struct WmiSetBrightnessOutput with 1 element");
}

}  // namespace
