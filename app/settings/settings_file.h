// The life of `settings.json`: the normal form of `AppSettings`, loading, saving (through a
// temporary file and an atomic replace) and the load-modify-save cycle, all serialised in the
// process, with the three kinds of `SettingsError` and their texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "app/settings/app_settings.h"
#include "base/result.h"

namespace settings {

inline constexpr const char* kSettingsFileName = "settings.json";
// A bigger file is refused at load: its record could not travel to a page and back in one frame.
inline constexpr std::size_t kMaxSettingsFileBytes = 8u << 20;

struct SettingsError {
  enum class Kind { AppDataDir, Io, Parse };
  Kind kind = Kind::Io;
  std::string detail;  // the system's error text or the reader's message

  static SettingsError app_data_dir() { return {Kind::AppDataDir, {}}; }
  static SettingsError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static SettingsError parse(std::string detail) { return {Kind::Parse, std::move(detail)}; }
  // "unable to resolve app data directory", "file IO failed: …", "settings JSON parse failed: …"
  std::string text() const;
};

template <class T>
using SettingsResult = base::Result<T, SettingsError>;

// The repaired record: launcher and file categories, custom file categories, file locations, dock
// flags, dock edge and magnification, in this order; non-finite floats become the nearest finite
// value so that what is saved always reads back. Normalising a normal record changes nothing.
AppSettings normalize_settings(AppSettings s);

// `dir` is the application data directory (created at start-up, never here).
std::filesystem::path settings_file_path(const std::filesystem::path& dir);

// The stored record, normalised; the default record when there is no file.
SettingsResult<AppSettings> load_app_settings(const std::filesystem::path& dir);
// Normalises, replaces the file atomically and returns the record as stored. A file there that does
// not load is first renamed aside (as base::keep_damaged_file names it); when that fails nothing is written.
SettingsResult<AppSettings> save_app_settings(const std::filesystem::path& dir, AppSettings s);
// Loads, lets `modify` change the record, saves it and returns it as stored, with no other load
// or save of this process in between. `modify` runs under the lock: it must not wait for another
// thread that loads or saves the settings.
SettingsResult<AppSettings> update_app_settings(const std::filesystem::path& dir,
                                                const std::function<void(AppSettings&)>& modify);

}  // namespace settings
