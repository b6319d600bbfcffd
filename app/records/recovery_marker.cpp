#include "app/records/recovery_marker.h"

#include "app/records/codec.h"

namespace records {

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes) { return read_document<RecoveryMarker>(bytes); }
std::string write_recovery_marker(const RecoveryMarker& marker) { return to_json(marker); }
std::string write_desktop_icon_recovery(const DesktopIconRecovery& part) { return to_json(part); }
std::string write_taskbar_recovery_snapshot(const TaskbarRecoverySnapshot& part) { return to_json(part); }

}  // namespace records
