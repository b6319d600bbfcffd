// Bounds on the recovery marker, which both programs read after a run that may have been anyone's:
// the file is input, not something either program just wrote.
#pragma once

#include <cstddef>

namespace shell::restore {

// A marker is a few hundred bytes; a longer file is damaged (or a device, or a hostile link).
inline constexpr std::size_t kMaxMarkerBytes = std::size_t{4} << 20;
// A run holds a strip per bar (the top bar, the dock's host), each recorded once per window it made;
// the handles past this many are not given back, and the writer drops ended ones before it gets there.
inline constexpr std::size_t kMaxAppBarWindows = 256;

}  // namespace shell::restore
