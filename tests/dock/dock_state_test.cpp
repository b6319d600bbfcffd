// dock_window.json: the layouts that read, the ones that make the file unreadable, the written layout,
// and the writers that keep `enabled` by the readers' rule.
#include "dock/dock_state.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "dock/dock_stacking.h"
#include "tests/base/full_disk.h"
#include "tests/base/hostile_files.h"
#include "tests/dock/dock_session.h"

namespace {

using dock::DockWindowConfig;

// Checks how the dock's on/off state and position pass between dock_window.json and the program.
// Most tests plant raw text, or nothing, and compare what the readers return; others call a writer
// and read the file back. Both sides share one rule: a missing or unreadable file gives no config,
// yet the dock counts as on. Saves must keep that rule, set a damaged file aside before replacing
// it, and leave the old file alone when the write fails. The last two tests create a hidden dock
// window by hand, since their saves take the position from a window.
class DockFile : public dock_test::DockSession {};

TEST_F(DockFile, ReadsEveryLayoutAndCountsEveryUnreadableOneAsOn) {
  struct Case {
    const char* text;
    // Empty means the whole file is rejected, which differs from a config whose positions are
    // absent.
    std::optional<DockWindowConfig> read;
  };
  // A null or missing position still reads, but a bad one spoils the whole file: 2147483647 is
  // accepted, while 2147483648, one past the 32-bit maximum, yields no config at all.
  const std::vector<Case> cases = {
      {R"({"enabled": false})", DockWindowConfig{false, std::nullopt, std::nullopt}},
      {R"({"enabled":true,"position_x":500,"position_y":892})", DockWindowConfig{true, 500, 892}},
      {R"({"enabled":true,"position_x":null,"position_y":-3,"extra":[1,{"a":2}]})",
       DockWindowConfig{true, std::nullopt, -3}},
      {R"({"enabled":false,"position_x":-2147483648,"position_y":2147483647})",
       DockWindowConfig{false, INT32_MIN, INT32_MAX}},
      {R"({"position_x":5})", std::nullopt},                           // "enabled" missing
      {R"({"enabled":false,"enabled":false})", std::nullopt},           // repeated key
      {R"({"enabled":"false"})", std::nullopt},                         // not a boolean
      {R"({"enabled":false,"position_x":2147483648})", std::nullopt},   // outside 32 bits
      {R"({"enabled":false,"position_x":1.5})", std::nullopt},          // not an integer
      {R"({"enabled":false} x)", std::nullopt},                         // trailing text
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    write_dock_file(c.text);
    EXPECT_EQ(dock::read_dock_window_config(app), c.read) << c.text;
    // An unreadable file counts as on even if its text says otherwise:
    // `{"enabled":false,"position_x":1.5}` gives true, because nothing is salvaged from a rejected
    // file.
    EXPECT_EQ(dock::dock_enabled_in_file(app), c.read ? c.read->enabled : true) << c.text;
  }
  std::filesystem::remove(dock_file());
  EXPECT_FALSE(dock::read_dock_window_config(app));
  EXPECT_TRUE(dock::dock_enabled_in_file(app));
}

TEST_F(DockFile, IsWrittenPrettyWithNullForAnAbsentPositionAndNoFinalNewline) {
  // Removes the folder too, so the writer has to create it before it can write.
  std::filesystem::remove_all(data_dir());
  dock::write_dock_window_config(app, DockWindowConfig{true, 500, std::nullopt});
  EXPECT_EQ(read_dock_file(), "{\n  \"enabled\": true,\n  \"position_x\": 500,\n  \"position_y\": null\n}");
  for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
    EXPECT_EQ(entry.path().filename(), "dock_window.json");  // no temporary left beside it
}

// A damaged file is kept aside as settings.json is, once, before the writer replaces it.
TEST_F(DockFile, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
  // Cut off in the middle of a value, so it cannot parse.
  write_dock_file(R"({"enabled": fal)");
  dock::write_dock_window_config(app, DockWindowConfig{false, 1, 2});
  // By now the file is the readable one from the first save, so this save must not set anything
  // aside; that is why exactly one kept file is expected below.
  dock::write_dock_window_config(app, DockWindowConfig{true, 3, 4});
  EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{true, 3, 4}));
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("dock_window.json.corrupt-")) aside.push_back(e.path());
  // Stops the test on a wrong count, since the next line indexes the first element.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*base::read_file(aside[0]), R"({"enabled": fal)");
}

// What is not a small regular file is read no further than its bound: the dock counts as on, and the
// next save keeps the file aside.
TEST_F(DockFile, AnEndlessHugeOrNonRegularFileIsDamagedAndReadOnlyToItsBound) {
  for (test_support::Planted kind : test_support::kPlanted) {
    test_support::plant(dock_file(), kind);
    {
      // The block limits the cap to the read; it is lifted before the save and the folder scan.
      test_support::AddressSpaceCap cap;
      EXPECT_EQ(dock::read_dock_window_config(app), std::nullopt) << test_support::planted_name(kind);
    }
    // The save must succeed whatever was planted at the path, and the line after it proves that an
    // ordinary file has taken its place.
    ASSERT_TRUE(dock::write_dock_window_config(app, DockWindowConfig{false, 1, 2})) << test_support::planted_name(kind);
    EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{false, 1, 2}));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
      if (!e.path().filename().string().starts_with("dock_window.json.corrupt-")) continue;
      ++aside;
      // Cleared for each kind, so that the next round counts from zero. `remove_all` also copes
      // with a kept entry that is a directory.
      std::filesystem::remove_all(e.path());
    }
    EXPECT_EQ(aside, 1) << test_support::planted_name(kind);
  }
}

TEST_F(DockFile, APositionUpdateKeepsEnabledByTheReadersRule) {
  struct Case {
    // Empty means that no file exists before the save.
    std::optional<std::string> before;
    bool enabled_after;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},                       // missing: the dock counts as on
      {R"({"position_x":1})", true},              // unreadable: on as well
      {R"({"enabled":false,"position_x":1})", false},
      {R"({"enabled":true})", true},
  };
  for (const Case& c : cases) {
    // The previous case's save left a file behind, so it has to go before the "missing" state or
    // the next text is set up.
    std::filesystem::remove(dock_file());
    if (c.before) write_dock_file(*c.before);
    dock::save_dock_position_at(app, {500, 1078});
    // Both coordinates are replaced, including the old `position_x` of 1, while `enabled` is
    // carried over, or becomes true where it could not be read.
    EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{c.enabled_after, 500, 1078}))
        << c.before.value_or("(none)");
  }
}

// A position the disk cannot take: the old file stays, standard error says why, and the end of a drag
// answers the error in the settings save's form instead of nothing.
TEST_F(DockFile, APositionSaveOnAFullDiskKeepsTheOldFileLogsItAndAnswersIt) {
  // Finishing a drag without a dock window succeeds and saves nothing, so a window with the dock's
  // label is needed to reach the failing write. Creating it directly avoids the switch, which
  // would write the file itself.
  auto placed = on_ui([&]() -> base::Result<appshell::Window> {
    appshell::WindowConfig config;
    config.label = dock::kDockLabel;
    config.visible = false;
    config.size = {920, 140};
    return appshell::create_window(app, config);
  });
  ASSERT_TRUE(placed) << placed.error();
  struct Case {
    const char* name;
    std::function<base::Status()> save;
  };
  for (const Case& c : {Case{"a position", [&] { return dock::save_dock_position_at(app, {500, 1078}); }},
                        Case{"the end of a drag", [&] { return on_ui([&] { return dock::finish_dock_window_drag(app); }); }}}) {
    SCOPED_TRACE(c.name);
    // Both cases start from the same known content, so the check at the end can tell an untouched
    // file from a partly written one.
    write_dock_file(R"({"enabled":true,"position_x":1,"position_y":2})");
    test_support::StderrPipe stderr_lines;
    // Declared outside the block so that the result outlives the full disk; the assertions and the
    // final read then run with writing possible again.
    base::Status saved = base::ok();
    {
      test_support::FullDisk full(16);
      saved = c.save();
    }
    const std::string log = stderr_lines.text();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("file IO failed: File too large")) << saved.error();
    // The logged line must carry the same error text that the caller receives.
    EXPECT_NE(log.find("failed to save dock_window.json: " + saved.error()), std::string::npos) << log;
    EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{true, 1, 2}));
  }
  // With the disk writable the same call succeeds, which ties the failures above to the disk.
  EXPECT_TRUE(on_ui([&] { return dock::finish_dock_window_drag(app); }));
}

TEST_F(DockFile, SavingTheWindowsPositionReadsItsOuterPosition) {
  auto placed = on_ui([&]() -> base::Result<appshell::Window> {
    appshell::WindowConfig config;
    config.label = dock::kDockLabel;
    config.visible = false;
    config.size = {920, 140};
    auto w = appshell::create_window(app, config);
    if (!w) return w;
    // A negative x is a real place, on a monitor to the left of the primary one, and must survive
    // the save with its sign.
    if (auto st = appshell::set_position(*w, appshell::PhysicalPosition{-1200, 40}); !st) return base::err(st.error());
    return w;
  });
  ASSERT_TRUE(placed) << placed.error();
  write_dock_file(R"({"enabled":false})");
  dock::save_dock_position(app, *placed);
  // `enabled` stays false although a dock window exists: the save takes it from the file, not from
  // the window.
  EXPECT_EQ(dock::read_dock_window_config(app), (DockWindowConfig{false, -1200, 40}));
}

}  // namespace
