// One top-level window of a running application as the snapshot describes it, with the identity key
// that groups it with the other windows of its application.
#pragma once

#include <optional>
#include <string>

#include "platform/win/types.h"

namespace dock {

struct RunningWindowInfo {
  std::string title;
  std::string identity;
  std::optional<std::string> executable_path;  // as the process reports it, not canonicalised
  std::optional<std::string> app_user_model_id;
  win::HWND hwnd = nullptr;
  bool active = false;
  bool minimized = false;
};

}  // namespace dock
