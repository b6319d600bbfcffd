// The file operations kept with the command layer: move, recycle, delete, rename, create folder and
// create Desktop folder, on Windows paths through platform/win, with the texts the pages show.
#pragma once

#include <string>
#include <vector>

#include "app/records/results.h"
#include "base/result.h"

namespace commands {

using records::BatchFailure;
using records::BatchOutcome;

// Each path in turn into the folder; never replaces an existing entry (a race fails instead of overwriting).
BatchOutcome move_files(const std::vector<std::string>& paths, const std::string& target_directory);
// Each absolute path in turn to the Recycle Bin; what would be deleted for good instead is reported failed.
BatchOutcome recycle_files(const std::vector<std::string>& paths);
// Deletes for good; a link or junction inside a folder is removed itself, never followed.
base::Status delete_file(const std::string& path);
// Renames inside its own folder; the new name must be one plain name.
base::Status rename_file(const std::string& path, const std::string& new_name);
// Creates a uniquely named folder ("name", "name 2", …) and answers its path.
base::Result<std::string> create_folder(const std::string& parent, const std::string& name);
base::Result<std::string> create_desktop_folder(const std::string& name);

}  // namespace commands
