#include "app/records/recovery_marker.h"

#include "app/records/codec.h"

namespace records {

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes) {
  base::Result<RecoveryMarker> marker = read_document<RecoveryMarker>(bytes);
  if (!marker) return marker;
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || bytes[start] != '{') return marker;
  base::Result<RecoveryMarkerAppBars> extra = read_document<RecoveryMarkerAppBars>(bytes);
  if (!extra) return base::err(extra.error());
  marker->appBarWindows = std::move(extra->appBarWindows);
  return marker;
}

std::string write_recovery_marker(const RecoveryMarker& marker) {
  std::string text = to_json(marker);
  if (!marker.appBarWindows) return text;
  // After the fixed keys, so that their order and bytes stay as every reader knows them.
  std::string extra = to_json(RecoveryMarkerAppBars{marker.appBarWindows});
  text.pop_back();
  text += ',';
  text.append(extra, 1);
  return text;
}

}  // namespace records
