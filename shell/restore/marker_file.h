// Reading the recovery marker, which both programs do after a run that may have been anyone's: the
// file is input, not something either program just wrote, so it is read with a bound and only as a
// plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell::restore {

// A marker is a few hundred bytes; a longer file is damaged (or a device, or a hostile link).
inline constexpr std::size_t kMaxMarkerBytes = std::size_t{4} << 20;
// A run holds a strip per bar (the top bar, the dock's host), each recorded once per window it made;
// the handles past this many are not given back, and the writer drops ended ones before it gets there.
inline constexpr std::size_t kMaxAppBarWindows = 256;

// `system-state-recovery.backup.json` beside the marker: a second copy of its last content, written
// after it. A marker found damaged (a crash that also ended the watchdog, a bad disk) has no content
// to trust; the copy still tells the next start which strips the run held and the taskbar's AppBar
// state as the user had it. Consulted only beside a damaged marker, and removed with the marker by
// whichever program removes that.
std::u16string marker_backup_path(std::u16string_view marker_path);

// The marker's bytes; the error says why it was not read (`error_text` words a Windows error code).
base::Result<std::string> read_marker_file(std::u16string_view path, std::string (*error_text)(std::uint32_t));

}  // namespace shell::restore
