// The Windows Recycle Bin: moving one path into it and emptying it (Windows asks the user, owned by
// the calling window). Only an absolute path on a drive that has a Recycle Bin is recycled; anything
// that would be deleted for good instead is left alone and reported.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/records/batch_outcome.h"
#include "base/result.h"
#include "platform/win/types.h"

namespace files {

base::Status recycle_paths(std::string_view path);
// Per path in order: a path the file system does not find goes to `failed` with
// "源文件不存在或已被移除"; the others through recycle_paths.
records::BatchOutcome recycle_files(const std::vector<std::string>& paths);
// True when emptied, false when the user said no, or "清空回收站失败: " + the Windows error text.
base::Result<bool> empty_recycle_bin(win::HWND owner);

}  // namespace files
