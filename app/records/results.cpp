/*
 * Hands each result to the codec's to_json, so the text follows the Record tables; codec.h is
 * included here and not in results.h, so callers need only the declared overloads.
 */
#include "app/records/results.h"

#include "app/records/codec.h"

namespace records {

std::string write_json(const MediaSessionState& v) { return to_json(v); }
std::string write_json(const HotkeyDiagnostics& v) { return to_json(v); }
std::string write_json(const BatchOutcome& v) { return to_json(v); }
std::string write_json(const AppStatus& v) { return to_json(v); }
// A plain GeoPosition converts to the optional and lands here too.
std::string write_json(const std::optional<GeoPosition>& v) { return to_json(v); }
std::string write_json(const InputMethodInfo& v) { return to_json(v); }
std::string write_json(const TopBarSystemState& v) { return to_json(v); }
std::string write_json(const SystemSoundState& v) { return to_json(v); }
std::string write_json(const TaskbarVisibilityState& v) { return to_json(v); }
std::string write_json(const std::vector<TrayIconEntry>& v) { return to_json(v); }
std::string write_json(const DesktopIconState& v) { return to_json(v); }
std::string write_json(const DesktopEntry& v) { return to_json(v); }
std::string write_json(const std::vector<DesktopEntry>& v) { return to_json(v); }
std::string write_json(const DirectoryListing& v) { return to_json(v); }
std::string write_json(const FileBrowserDirectoriesChanged& v) { return to_json(v); }
std::string write_json(const std::vector<GlobalSearchHit>& v) { return to_json(v); }
std::string write_json(const AppEntry& v) { return to_json(v); }
std::string write_json(const std::vector<AppEntry>& v) { return to_json(v); }
std::string write_json(const TaskbarPinnedApps& v) { return to_json(v); }
std::string write_json(const TextPreview& v) { return to_json(v); }
std::string write_json(const LocalSearchResult& v) { return to_json(v); }
std::string write_json(const SearchIndexStatus& v) { return to_json(v); }
std::string write_json(const std::vector<std::string>& v) { return to_json(v); }
// Goes the other way, from an already parsed tree into a record, and passes on what read_value
// returns, failure included.
base::Result<WmiSetBrightnessOutput> read_wmi_set_brightness_output(const nlohmann::json& value) {
  return read_value<WmiSetBrightnessOutput>(value);
}

// The enum value is the index: FileKind::archive is 3 and gives "archive". There is no range
// check, so kind must be one of the declared enumerators. The view refers to static storage and
// stays valid.
std::string_view file_kind_name(FileKind kind) { return Names<FileKind>::names[static_cast<std::size_t>(kind)]; }

}  // namespace records
