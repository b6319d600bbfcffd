// The local-file protocol's scope: which folders pages may read, and the read of one file within it.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace appshell {

struct ScopedFile {
  std::string content_type;
  std::string bytes;
  // A type that can hold script (HTML, SVG, XML, anything unknown): answered with a policy that runs
  // none of it and gives the document an opaque origin, so it can never act as one of our pages.
  bool script_capable = false;
};

// The policy of a script-capable file: no script, no plugins, no requests but its own images, styles,
// fonts and media.
inline constexpr const char* kInertDocumentPolicy =
    "sandbox; default-src 'none'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; media-src 'self'";

// Whether `path` (links resolved) names a regular file inside a folder the pages may read: the check
// that /__localfile/ makes, for native bodies that hand a file's content to a page another way.
bool local_file_allowed(const AppHandle& app, const std::string& path);

// Reads `path` only when its real location (links resolved) lies in an allowed folder; a path holding
// a NUL is refused rather than cut short.
base::Result<ScopedFile> read_scoped_file(const AppHandle& app, const std::string& path);

}  // namespace appshell
