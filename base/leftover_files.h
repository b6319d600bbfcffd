// What interrupted writers leave beside the files they replace: their temporaries (removed at the
// next start once their writer no longer runs), and damaged files (kept aside before a save replaces
// them). The temporaries are those of `write_file_atomic` (atomic_file.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace base {

// Removes from `folder` (not below it) the temporaries that writers which are no longer running left
// behind: the ".<name>.tmp-<pid>-<n>" siblings of `write_file_atomic`, and "<name>.tmp-<pid>" for each
// of `streamed_names` (files streamed under that name, then renamed), whose process has ended or is
// not this program (its id taken by another). A running writer's file is never touched: not this
// process's, nor one of a live process of this same program. Only plain files go. Answers how many.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::vector<std::string>& streamed_names = {});

// Moves a file that is there but does not load (`loads` says no) aside as "<name>.corrupt-<UTC time>"
// ("-2", "-3" … when taken) beside it, so the save that replaces it loses nothing; the next save then
// finds a good file or none, so each damage is kept once. Nothing there is fine.
inline constexpr const char* kDamagedFileInfix = ".corrupt-";
Status keep_damaged_file(const std::filesystem::path& path,
                         const std::function<bool(const std::filesystem::path&)>& loads);
// The same for what is known to be damaged: the path it is kept at, none when nothing was there.
Result<std::optional<std::filesystem::path>> keep_damaged_file(const std::filesystem::path& path);

}  // namespace base
