// The watchdog's reading rule for the recovery marker, whose records are the main program's
// (app/records/recovery_marker.h): "version" and "sessionId" required, "parentPid" and unknown keys
// skipped whatever their value, "desktopIcons" and "taskbar" absent or null for nothing to restore,
// each record as an object (keys in any order, no key twice) or as an array of all its fields in
// order (four for the marker itself); values outside their integer widths are rejected.
#pragma once

#include <string_view>

#include "app/records/recovery_marker.h"
#include "base/result.h"

namespace watchdog {

using records::DesktopIconRecovery;
using records::RecoveryMarker;
using records::TaskbarRecoverySnapshot;
using records::TaskbarWindowRecoveryState;

// "appBarWindows" (object form only; absent in older markers) is read up to the number of strips a
// run can hold (shell/restore/marker_file.h); "parentPid" and the keys after it stay unset.
base::Result<RecoveryMarker> parse_recovery_marker(std::string_view text);

}  // namespace watchdog
