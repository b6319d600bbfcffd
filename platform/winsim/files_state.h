// What the session keeps for the files subsystem's Windows parts: drive types, injected file-system
// faults, scripted shell answers and the shell's records, packaged applications, a foreign program's
// hold on the clipboard, and the icons it hands out. Part of State; internal to platform/winsim.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win/icon_art.h"
#include "platform/win/types.h"

namespace winsim {

// An icon the session holds: drawn from a design (icon_art) or given as exact pixels.
struct IconObject {
  std::string design;  // empty: the pixels below
  win::DWORD rgb = 0;
  win::DWORD size = 32;
  win::DWORD width = 0, height = 0;
  std::string bgra, mask;  // raw bytes
  win::DWORD owner_pid = 0;
};
// The icon's pixels: its design drawn, or the pixels it was given.
win::icon_art::Pixels icon_picture(const IconObject& icon);

struct FilesState {
  std::map<std::string, win::UINT> drive_types;  // "C" → DRIVE_*; unset: fixed (Z: remote)
  struct EnumFault {
    win::DWORD after = 0, error = 0;
  };
  std::map<std::string, EnumFault> enum_faults;  // lower-case folder → the next enumeration's fault
  std::map<std::string, win::DWORD> reparse_tags;  // lower-case path → a reparse tag listings report
  bool abort_next_file_operation = false;
  bool hold_file_operations = false;
  std::uint64_t file_operations_waiting = 0;
  struct RacingFile {
    std::string host, text;
  };
  std::map<std::string, RacingFile> racing_files;  // lower-case target → the file the next move onto it meets
  struct LinkSwap {
    std::string host, target;  // the folder swapped, the link's target (host paths)
  };
  std::map<std::string, LinkSwap> link_swaps;  // lower-case folder → the entry its next listing's close swaps
  std::map<std::string, int> shell_scripts;  // lower-case file + "|" + lower-case verb → ShellExecuteW result
  nlohmann::json folder_views = nlohmann::json::array();
  bool fail_next_folder_view = false;
  bool confirm_answer = true;
  nlohmann::json confirmations = nlohmann::json::array();
  std::map<std::string, nlohmann::json> packaged_apps;  // lower-case application user model id → {id, name}
  nlohmann::json packaged_app_starts = nlohmann::json::array();
  nlohmann::json apps_folder_faults = nlohmann::json::object();  // sim::AppsFolderFaults
  std::chrono::steady_clock::time_point clipboard_held_until{};

  std::map<std::uint64_t, IconObject> icons;        // live icons by handle value
  std::map<std::string, IconObject> file_icons;     // registered icons by lower-case path (or "app:<id>")
  std::vector<IconObject> image_list;               // the system image list: index → picture
};

}  // namespace winsim
