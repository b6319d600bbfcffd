// The user's settings record `AppSettings` (52 keys) with its nested file-browser records, the
// default record and default rules, and its JSON readers and writers (`settings.json` is pretty,
// command replies and the `settings-updated` payload compact).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/record.h"
#include "base/result.h"

namespace settings {

struct FileCategorySetting {
  std::string id;
  std::optional<std::string> name;
  bool custom = false;
  bool operator==(const FileCategorySetting&) const = default;
};

struct FileLocationSetting {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> path;
  bool operator==(const FileLocationSetting&) const = default;
};

using StringMap = std::map<std::string, std::string>;

struct AppSettings {
  bool autoHideDesktopIcons = false;
  bool hideSystemTaskbar = true;
  bool launchAtStartup = true;
  std::string defaultSearchEngine;
  bool dockAutoHide = false;
  float opacity = 0.96f;
  std::string theme;
  std::string language;
  StringMap customAppCategories;
  std::vector<std::string> launcherCategories;
  std::vector<FileCategorySetting> fileCategories;
  StringMap customFileCategories;
  std::vector<FileLocationSetting> fileLocations;
  std::vector<std::string> removedApps;
  std::optional<std::string> launcherLayout;
  float dockWindowScale = 1.0f;
  float dockWindowOpacity = 0.0f;
  bool showDockReflections = false;
  bool showSystemTray = true;
  bool showSystemMenu = true;
  bool showDockSearch = true;
  bool showSystemNetwork = true;
  bool showSystemSound = true;
  bool topBarEnabled = true;
  bool topBarLeftEnabled = true;
  bool topBarCenterEnabled = true;
  bool topBarRightEnabled = true;
  bool topBarLeftAppearance = true;
  bool topBarLeftSettings = true;
  bool topBarLeftStickyNote = true;
  bool topBarLeftBrand = true;
  bool topBarRightTime = true;
  bool topBarRightDate = true;
  bool topBarRightBrightness = true;
  bool topBarRightSound = true;
  bool topBarRightNetwork = true;
  bool topBarRightBluetooth = true;
  bool topBarRightTray = true;
  bool topBarRightInputMethod = true;
  bool topBarRightBattery = true;
  bool dockSnapToEdge = true;
  bool dockPreventMaximizedOverlap = true;
  bool dockAlwaysOnTop = true;
  bool dockDragLocked = true;
  std::string dockPosition;
  std::string wallpaper;
  std::string globalHotkey;
  bool enableEscapeClose = false;
  float dockIconScale = 1.0f;
  float dockMagnification = 110.5f;
  bool floatingBallAutoHideFullscreen = true;
  std::string desktopMode;
  bool operator==(const AppSettings&) const = default;
};

// The query address of the default web search engine (the part before the query).
inline constexpr std::string_view kDefaultSearchAddress = "https://www.baidu.com/s?wd=";

std::string default_theme();
std::string default_language();
std::string default_wallpaper();
std::string default_desktop_mode();
std::string default_dock_position();
std::string default_global_hotkey();
std::vector<std::string> default_launcher_categories();
std::vector<FileCategorySetting> default_file_categories();
std::vector<FileLocationSetting> default_file_locations();

// A new default record each call; already in normal form.
AppSettings default_app_settings();

// The whole text of `settings.json`; failures are reader messages with their position.
base::Result<AppSettings> parse_app_settings_text(std::string_view text);
// The `settings` argument of `save_settings`, already parsed; failures carry no position.
base::Result<AppSettings> parse_app_settings(const nlohmann::json& value);

// Compact JSON (replies and the `settings-updated` payload).
std::string app_settings_json(const AppSettings& s);
// The text of `settings.json`: pretty form, no line break after the closing brace.
std::string app_settings_pretty(const AppSettings& s);

}  // namespace settings

namespace records {

template <>
struct Record<settings::FileCategorySetting> {
  using T = settings::FileCategorySetting;
  static constexpr std::string_view name = "FileCategorySetting";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), defaulted("name", &T::name), defaulted("custom", &T::custom));
};

template <>
struct Record<settings::FileLocationSetting> {
  using T = settings::FileLocationSetting;
  static constexpr std::string_view name = "FileLocationSetting";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name),
                                                 required("kind", &T::kind), defaulted("path", &T::path));
};

template <>
struct Record<settings::AppSettings> {
  using T = settings::AppSettings;
  static constexpr bool yes() { return true; }
  static constexpr bool no() { return false; }
  static float one() { return 1.0f; }
  static float magnification() { return 110.5f; }
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::make_tuple(
      required("autoHideDesktopIcons", &T::autoHideDesktopIcons),
      defaulted("hideSystemTaskbar", &T::hideSystemTaskbar, yes),
      defaulted("launchAtStartup", &T::launchAtStartup, yes),
      required("defaultSearchEngine", &T::defaultSearchEngine),
      required("dockAutoHide", &T::dockAutoHide),
      required("opacity", &T::opacity),
      defaulted("theme", &T::theme, settings::default_theme),
      defaulted("language", &T::language, settings::default_language),
      defaulted("customAppCategories", &T::customAppCategories),
      defaulted("launcherCategories", &T::launcherCategories, settings::default_launcher_categories),
      defaulted("fileCategories", &T::fileCategories, settings::default_file_categories),
      defaulted("customFileCategories", &T::customFileCategories),
      defaulted("fileLocations", &T::fileLocations, settings::default_file_locations),
      defaulted("removedApps", &T::removedApps),
      defaulted("launcherLayout", &T::launcherLayout),
      defaulted("dockWindowScale", &T::dockWindowScale, one),
      defaulted("dockWindowOpacity", &T::dockWindowOpacity),
      defaulted("showDockReflections", &T::showDockReflections, no),
      defaulted("showSystemTray", &T::showSystemTray, yes),
      defaulted("showSystemMenu", &T::showSystemMenu, yes),
      defaulted("showDockSearch", &T::showDockSearch, yes),
      defaulted("showSystemNetwork", &T::showSystemNetwork, yes),
      defaulted("showSystemSound", &T::showSystemSound, yes),
      defaulted("topBarEnabled", &T::topBarEnabled, yes),
      defaulted("topBarLeftEnabled", &T::topBarLeftEnabled, yes),
      defaulted("topBarCenterEnabled", &T::topBarCenterEnabled, yes),
      defaulted("topBarRightEnabled", &T::topBarRightEnabled, yes),
      defaulted("topBarLeftAppearance", &T::topBarLeftAppearance, yes),
      defaulted("topBarLeftSettings", &T::topBarLeftSettings, yes),
      defaulted("topBarLeftStickyNote", &T::topBarLeftStickyNote, yes),
      defaulted("topBarLeftBrand", &T::topBarLeftBrand, yes),
      defaulted("topBarRightTime", &T::topBarRightTime, yes),
      defaulted("topBarRightDate", &T::topBarRightDate, yes),
      defaulted("topBarRightBrightness", &T::topBarRightBrightness, yes),
      defaulted("topBarRightSound", &T::topBarRightSound, yes),
      defaulted("topBarRightNetwork", &T::topBarRightNetwork, yes),
      defaulted("topBarRightBluetooth", &T::topBarRightBluetooth, yes),
      defaulted("topBarRightTray", &T::topBarRightTray, yes),
      defaulted("topBarRightInputMethod", &T::topBarRightInputMethod, yes),
      defaulted("topBarRightBattery", &T::topBarRightBattery, yes),
      defaulted("dockSnapToEdge", &T::dockSnapToEdge, yes),
      defaulted("dockPreventMaximizedOverlap", &T::dockPreventMaximizedOverlap, yes),
      defaulted("dockAlwaysOnTop", &T::dockAlwaysOnTop, yes),
      defaulted("dockDragLocked", &T::dockDragLocked, yes),
      defaulted("dockPosition", &T::dockPosition, settings::default_dock_position),
      defaulted("wallpaper", &T::wallpaper, settings::default_wallpaper),
      defaulted("globalHotkey", &T::globalHotkey, settings::default_global_hotkey),
      defaulted("enableEscapeClose", &T::enableEscapeClose, no),
      defaulted("dockIconScale", &T::dockIconScale, one),
      defaulted("dockMagnification", &T::dockMagnification, magnification),
      defaulted("floatingBallAutoHideFullscreen", &T::floatingBallAutoHideFullscreen, yes),
      defaulted("desktopMode", &T::desktopMode, settings::default_desktop_mode));
};

}  // namespace records
