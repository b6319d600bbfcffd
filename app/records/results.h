// The records that commands answer and events carry, written compact for the pages (native code
// never reads them back): keys in declared order, null for none, `trayIcons` left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/record.h"
#include "app/records/search_index.h"
#include "base/result.h"

namespace records {

// The strings are not optional, so a session without a title is written with an empty string, not
// null, and a default-made value still has every key.
struct MediaSessionState {
  bool available = false;
  std::string title, artist, sourceAppId;
  bool playing = false;
  bool canTogglePlayPause = false;
};

// A count that is none keeps its key with the value null, which stays distinct from 0.
struct HotkeyDiagnostics {
  std::optional<std::string> selectedHotkey;
  bool hookRunning = false;
  // JsonWriter has a u128 call that prints all digits of such a value. A page that parses it as a
  // JavaScript number gets exact integers only up to 9007199254740991.
  std::optional<unsigned __int128> lastMatchedKeyMsAgo;
  std::optional<unsigned __int128> lastTriggeredMsAgo;
};

struct BatchFailure {
  std::string path;
  std::string reason;
};

// The two lists are independent: nothing here checks that a path is in just one of them, or that
// together they cover the whole batch.
struct BatchOutcome {
  std::vector<std::string> succeeded;
  std::vector<BatchFailure> failed;
};

struct AppStatus {
  std::string app_name;
  std::string version;
  // Stays "windows" unless the caller sets it, also when braces initialise only the first two
  // members.
  std::string platform = "windows";
};

// Holds no mark for "unknown"; 0, 0 is a real position. A missing one is expressed by the optional
// around the struct, as write_json takes it.
struct GeoPosition {
  double latitude = 0;
  double longitude = 0;
};

struct InputMethodInfo {
  std::string label, id;
  std::optional<std::string> icon;
};

// A battery percentage of none becomes null, so a page can tell it from an empty battery at 0. The
// type admits values up to 255; keeping to 100 is up to whoever fills it.
struct TopBarSystemState {
  std::string inputMethod, inputMethodId;
  std::optional<std::string> inputMethodIcon;
  bool muted = false;
  std::optional<std::uint8_t> batteryPercent;
  bool charging = false;
};

struct SystemSoundState {
  bool muted = false;
  std::uint8_t volumePercent = 0;
};

struct TrayIconEntry {
  std::string id, name, icon;
};

struct TaskbarVisibilityState {
  bool supported = false;
  bool visible = false;
  // None and an empty list differ: an engaged but empty vector still writes the key, with [] as
  // its value.
  std::optional<std::vector<TrayIconEntry>> trayIcons;  // left out when none
};

struct DesktopIconState {
  bool supported = false;
  bool visible = false;
  std::string message;
};

// The values must stay 0 to n-1 without gaps, because they index Names<FileKind>::names. Adding or
// moving an enumerator means changing that array in the same place.
enum class FileKind { document, image, video, archive, folder, shortcut, other };

// The shortcutTarget members stand beside the entry's own kind, extension, path and size and do
// not replace them. Each is optional by itself, so a target may have a known path but no size.
struct DesktopEntry {
  std::string name, path;
  std::optional<std::string> extension;
  // Set explicitly because value 0 is document: an entry whose kind was never filled in is written
  // as "other" instead.
  FileKind kind = FileKind::other;
  std::optional<FileKind> shortcutTargetKind;
  std::optional<std::string> shortcutTargetExtension;
  std::optional<std::string> shortcutTargetPath;
  std::optional<std::uint64_t> shortcutTargetSize;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modifiedAt;
  std::optional<std::string> icon;
};

struct DirectoryListing {
  std::string path;
  std::vector<DesktopEntry> files;
};

// Payload of file-browser-directories-changed: the comparison keys of the changed folders, ascending.
struct FileBrowserDirectoriesChanged {
  // An object around a single list, so the event text is {"paths":[...]} and not a bare array.
  std::vector<std::string> paths;
};

struct GlobalSearchHit {
  std::string name, path;
  FileKind kind = FileKind::other;
  std::optional<std::uint64_t> modifiedAt;
  std::uint64_t size = 0;
};

// Both path and targetPath may be present: path is always written as a string, targetPath as null
// when there is none.
struct AppEntry {
  std::string name, path;
  std::optional<std::string> icon;
  std::optional<std::string> targetPath;
  bool searchOnly = false;
};

struct TaskbarPinnedApps {
  std::vector<AppEntry> apps;
  std::vector<AppEntry> missingApps;
};

struct TextPreview {
  // String output copies bytes from 0x80 up unchanged, so this must already hold UTF-8, whichever
  // name encoding carries.
  std::string content;
  bool truncated = false;
  std::string encoding;  // "UTF-8", "UTF-16 LE", "UTF-16 BE" or "GBK"
};

struct LocalSearchResult {
  std::string query;
  std::vector<IndexedItem> items;
  SearchCounts counts;
  // Plain values set by the caller; nothing ties them to items.size() here.
  std::uint64_t total = 0, offset = 0, limit = 0;
  SearchIndexStatus status;
};

// The output parameters of the brightness method call, as the WMI client hands them over.
struct WmiSetBrightnessOutput {
  // The default shows only in a value made by hand: the field is required, so a tree object
  // without the key fails to read and does not yield 0.
  std::uint32_t ReturnValue = 0;
};
base::Result<WmiSetBrightnessOutput> read_wmi_set_brightness_output(const nlohmann::json& value);

// Compact JSON of each result; lists as arrays; an absent position is the text null.
std::string write_json(const MediaSessionState& v);
// Each list type needs an overload of its own: a vector of records does not convert to any other
// overload's parameter.
std::string write_json(const HotkeyDiagnostics& v);
std::string write_json(const BatchOutcome& v);
std::string write_json(const AppStatus& v);
std::string write_json(const std::optional<GeoPosition>& v);
std::string write_json(const InputMethodInfo& v);
std::string write_json(const TopBarSystemState& v);
std::string write_json(const SystemSoundState& v);
std::string write_json(const TaskbarVisibilityState& v);
std::string write_json(const std::vector<TrayIconEntry>& v);
std::string write_json(const DesktopIconState& v);
std::string write_json(const DesktopEntry& v);
std::string write_json(const std::vector<DesktopEntry>& v);
std::string write_json(const DirectoryListing& v);
std::string write_json(const FileBrowserDirectoriesChanged& v);
std::string write_json(const std::vector<GlobalSearchHit>& v);
std::string write_json(const AppEntry& v);
std::string write_json(const std::vector<AppEntry>& v);
std::string write_json(const TaskbarPinnedApps& v);
std::string write_json(const TextPreview& v);
std::string write_json(const LocalSearchResult& v);
std::string write_json(const SearchIndexStatus& v);
std::string write_json(const std::vector<std::string>& v);
// The same text that the kind has in the JSON, for code that needs it outside a record.
std::string_view file_kind_name(FileKind kind);

template <>
struct Names<FileKind> {
  // Position is meaning: FileKind::shortcut is 5 and names[5] is "shortcut". Too few strings for
  // the stated size would still compile and leave empty names at the end, so the size, the strings
  // and the enum must change together.
  static constexpr std::array<std::string_view, 7> names = {"document", "image",    "video", "archive",
                                                            "folder",   "shortcut", "other"};
};

template <>
struct Record<WmiSetBrightnessOutput> {
  static constexpr std::string_view name = "WmiSetBrightnessOutput";
  // The key is matched as spelled, with its capitals, and renaming the C++ member alone would not
  // change it.
  static constexpr auto fields = std::make_tuple(required("ReturnValue", &WmiSetBrightnessOutput::ReturnValue));
};

template <>
struct Record<MediaSessionState> {
  using T = MediaSessionState;
  static constexpr std::string_view name = "MediaSessionState";
  // The order of this table, not of the struct, sets the order of the keys. The codec compares the
  // number of members with the table, so a new member needs a line here as well.
  static constexpr auto fields = std::make_tuple(
      required("available", &T::available), required("title", &T::title), required("artist", &T::artist),
      required("sourceAppId", &T::sourceAppId), required("playing", &T::playing),
      required("canTogglePlayPause", &T::canTogglePlayPause));
};

template <>
struct Record<HotkeyDiagnostics> {
  using T = HotkeyDiagnostics;
  static constexpr std::string_view name = "HotkeyDiagnostics";
  // optional, unlike omitted_if_none, keeps the key: with nothing matched yet the text still has
  // "lastMatchedKeyMsAgo":null.
  static constexpr auto fields = std::make_tuple(
      optional("selectedHotkey", &T::selectedHotkey), required("hookRunning", &T::hookRunning),
      optional("lastMatchedKeyMsAgo", &T::lastMatchedKeyMsAgo), optional("lastTriggeredMsAgo", &T::lastTriggeredMsAgo));
};

template <>
struct Record<BatchFailure> {
  static constexpr std::string_view name = "BatchFailure";
  static constexpr auto fields = std::make_tuple(required("path", &BatchFailure::path), required("reason", &BatchFailure::reason));
};

template <>
struct Record<BatchOutcome> {
  static constexpr std::string_view name = "BatchOutcome";
  // The table only stores member pointers and does not touch Record<BatchFailure>, so the order of
  // these two specialisations is free.
  static constexpr auto fields =
      std::make_tuple(required("succeeded", &BatchOutcome::succeeded), required("failed", &BatchOutcome::failed));
};

template <>
struct Record<AppStatus> {
  static constexpr std::string_view name = "AppStatus";
  // app_name is in snake case while other records here use camel case; pages must read it exactly
  // so.
  static constexpr auto fields = std::make_tuple(required("app_name", &AppStatus::app_name),
                                                 required("version", &AppStatus::version),
                                                 required("platform", &AppStatus::platform));
};

template <>
struct Record<GeoPosition> {
  static constexpr std::string_view name = "GeoPosition";
  // JsonWriter::f64 gives a whole degree a fraction, 52 as 52.0, and turns a NaN into null.
  static constexpr auto fields =
      std::make_tuple(required("latitude", &GeoPosition::latitude), required("longitude", &GeoPosition::longitude));
};

template <>
struct Record<InputMethodInfo> {
  using T = InputMethodInfo;
  static constexpr std::string_view name = "InputMethodInfo";
  static constexpr auto fields = std::make_tuple(required("label", &T::label), required("id", &T::id), optional("icon", &T::icon));
};

template <>
struct Record<TopBarSystemState> {
  using T = TopBarSystemState;
  static constexpr std::string_view name = "TopBarSystemState";
  // The member type is deduced from each pointer, so batteryPercent is a field of type
  // optional<uint8_t>; changing the member's type needs no change here.
  static constexpr auto fields = std::make_tuple(
      required("inputMethod", &T::inputMethod), required("inputMethodId", &T::inputMethodId),
      optional("inputMethodIcon", &T::inputMethodIcon), required("muted", &T::muted),
      optional("batteryPercent", &T::batteryPercent), required("charging", &T::charging));
};

template <>
struct Record<SystemSoundState> {
  static constexpr std::string_view name = "SystemSoundState";
  static constexpr auto fields = std::make_tuple(required("muted", &SystemSoundState::muted),
                                                 required("volumePercent", &SystemSoundState::volumePercent));
};

template <>
struct Record<TrayIconEntry> {
  using T = TrayIconEntry;
  static constexpr std::string_view name = "TrayIconEntry";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name), required("icon", &T::icon));
};

template <>
struct Record<TaskbarVisibilityState> {
  using T = TaskbarVisibilityState;
  static constexpr std::string_view name = "TaskbarVisibilityState";
  // Without a list the text ends after visible, as in {"supported":true,"visible":false}; a page
  // must test for the key, not for null.
  static constexpr auto fields = std::make_tuple(required("supported", &T::supported), required("visible", &T::visible),
                                                 omitted_if_none("trayIcons", &T::trayIcons));
};

template <>
struct Record<DesktopIconState> {
  using T = DesktopIconState;
  static constexpr std::string_view name = "DesktopIconState";
  static constexpr auto fields =
      std::make_tuple(required("supported", &T::supported), required("visible", &T::visible), required("message", &T::message));
};

template <>
struct Record<DesktopEntry> {
  using T = DesktopEntry;
  static constexpr std::string_view name = "DesktopEntry";
  // None of the optional fields uses omitted_if_none, so a plain file still carries all four
  // shortcutTarget keys, each null. The enum fields go out as names, not numbers.
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("path", &T::path), optional("extension", &T::extension),
      required("kind", &T::kind), optional("shortcutTargetKind", &T::shortcutTargetKind),
      optional("shortcutTargetExtension", &T::shortcutTargetExtension),
      optional("shortcutTargetPath", &T::shortcutTargetPath), optional("shortcutTargetSize", &T::shortcutTargetSize),
      required("size", &T::size), optional("modifiedAt", &T::modifiedAt), optional("icon", &T::icon));
};

template <>
struct Record<DirectoryListing> {
  static constexpr std::string_view name = "DirectoryListing";
  static constexpr auto fields =
      std::make_tuple(required("path", &DirectoryListing::path), required("files", &DirectoryListing::files));
};

template <>
struct Record<FileBrowserDirectoriesChanged> {
  static constexpr std::string_view name = "FileBrowserDirectoriesChanged";
  static constexpr auto fields = std::make_tuple(required("paths", &FileBrowserDirectoriesChanged::paths));
};

template <>
struct Record<GlobalSearchHit> {
  using T = GlobalSearchHit;
  static constexpr std::string_view name = "GlobalSearchHit";
  // Shares key names with DesktopEntry but is a table of its own; a key changed in one is not
  // changed in the other.
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("path", &T::path),
                                                 required("kind", &T::kind), optional("modifiedAt", &T::modifiedAt),
                                                 required("size", &T::size));
};

template <>
struct Record<AppEntry> {
  using T = AppEntry;
  static constexpr std::string_view name = "AppEntry";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("path", &T::path),
                                                 optional("icon", &T::icon), optional("targetPath", &T::targetPath),
                                                 required("searchOnly", &T::searchOnly));
};

template <>
struct Record<TaskbarPinnedApps> {
  static constexpr std::string_view name = "TaskbarPinnedApps";
  // Both lists use the AppEntry table, so a missing app has the same keys as a found one.
  static constexpr auto fields = std::make_tuple(required("apps", &TaskbarPinnedApps::apps),
                                                 required("missingApps", &TaskbarPinnedApps::missingApps));
};

template <>
struct Record<TextPreview> {
  using T = TextPreview;
  static constexpr std::string_view name = "TextPreview";
  static constexpr auto fields =
      std::make_tuple(required("content", &T::content), required("truncated", &T::truncated), required("encoding", &T::encoding));
};

template <>
struct Record<LocalSearchResult> {
  using T = LocalSearchResult;
  static constexpr std::string_view name = "LocalSearchResult";
  // Nested records are written in place as objects, so counts and status keep the keys of their
  // own tables. All fields are required: an empty search still writes items as [].
  static constexpr auto fields = std::make_tuple(
      required("query", &T::query), required("items", &T::items), required("counts", &T::counts),
      required("total", &T::total), required("offset", &T::offset), required("limit", &T::limit),
      required("status", &T::status));
};

}  // namespace records
