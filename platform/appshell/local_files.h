// The local-file protocol's scope: which folders pages may read, and the read of one file within it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_io.h"

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace appshell {

struct ScopedFile {
  std::string content_type;
  base::File file;  // open for reading, never read whole: the route streams what is asked for
  std::uint64_t size = 0;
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

// Opens `path` only when its real location (links resolved) lies in an allowed folder and it is a
// regular file; a path holding a NUL is refused rather than cut short.
base::Result<ScopedFile> open_scoped_file(const AppHandle& app, const std::string& path);

// What a Range header asks of a file of `size` bytes: one range of bytes ("bytes=a-b", "bytes=a-",
// "bytes=-n", the end cut to the file), nothing satisfiable (416), or the whole file (no header, one
// that does not parse, or several ranges, which are answered whole).
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0, last = 0;  // part: inclusive
};
ByteRange byte_range(std::string_view header, std::uint64_t size);

}  // namespace appshell
