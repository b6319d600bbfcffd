/*
 * Joins two field tables into one marker object: the five fixed keys go through RecoveryMarker,
 * the later three through RecoveryMarkerLaterKeys.
 */
#include "app/records/recovery_marker.h"

#include "app/records/codec.h"

namespace records {

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes) {
  base::Result<RecoveryMarker> marker = read_document<RecoveryMarker>(bytes);
  if (!marker) return marker;
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  // Only an object can carry the later keys; for other forms they stay none.
  if (start == std::string_view::npos || bytes[start] != '{') return marker;
  base::Result<RecoveryMarkerLaterKeys> extra = read_document<RecoveryMarkerLaterKeys>(bytes);
  if (!extra) return base::err(extra.error());
  marker->appBarWindows = std::move(extra->appBarWindows);
  marker->parentImage = std::move(extra->parentImage);
  marker->parentStartTime = extra->parentStartTime;
  return marker;
}

std::string write_recovery_marker(const RecoveryMarker& marker) {
  std::string text = to_json(marker);
  if (!marker.appBarWindows && !marker.parentImage && !marker.parentStartTime) return text;
  // After the fixed keys, so that their order and bytes stay as every reader knows them.
  std::string extra = to_json(RecoveryMarkerLaterKeys{marker.appBarWindows, marker.parentImage, marker.parentStartTime});
  // Splices two objects: {"a":1} loses its closing brace, {"b":2} its opening one, giving
  // {"a":1,"b":2}. The early return above rules out an empty extra, which would leave a trailing
  // comma.
  text.pop_back();
  text += ',';
  text.append(extra, 1);
  return text;
}

}  // namespace records
