// The file operations kept with the command layer: move, delete, rename and create Desktop folder, on
// Windows paths through platform/win, with the texts the pages show.
#pragma once

#include <string>
#include <vector>

#include "app/records/batch_outcome.h"
#include "base/result.h"

namespace commands {

using records::BatchFailure;
using records::BatchOutcome;

// Each path in turn into the folder; never replaces an existing entry (a race fails instead of overwriting).
BatchOutcome move_files(const std::vector<std::string>& paths, const std::string& target_directory);
// Deletes for good; a link or junction inside a folder is removed itself, never followed.
base::Status delete_file(const std::string& path);
// Renames inside its own folder; the new name must be one plain name.
base::Status rename_file(const std::string& path, const std::string& new_name);
// Creates a uniquely named folder on the Desktop ("name", "name 2", …) and answers its path.
base::Result<std::string> create_desktop_folder(const std::string& name);

}  // namespace commands
