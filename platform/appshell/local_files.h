// The local-file protocol's scope: which folders pages may read, and the read of one file within it.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace appshell {

struct ScopedFile {
  std::string content_type;
  std::string bytes;
};

// Reads `path` only when its real location (links resolved) lies in an allowed folder.
base::Result<ScopedFile> read_scoped_file(const AppHandle& app, const std::string& path);

}  // namespace appshell
