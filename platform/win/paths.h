// Windows paths of the session onto folders of this machine: drive C: (and others) lie under the
// session root, Z: is the machine's own file system; each component is looked up case-insensitively
// and checked against the Windows name rules. Internal to platform/win.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/win/types.h"

namespace win::paths {

struct Mapped {
  std::string host;         // path on this machine
  std::u16string windows;   // normalised Windows path ("C:\Users\user\Desktop\a.txt")
  DWORD error = 0;          // ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND (a missing parent) …
  bool exists = false;
  bool parent_exists = false;
  // When the item's folder was the thread's last mapped one: that folder held open and the item's own
  // name, for lookups relative to it (valid on this thread until its next map).
  int folder_fd = -1;
  std::string leaf;
  // That lookup's own answer (the entry itself, a link not followed), so the caller need not ask again.
  bool stat_known = false;
  struct stat st {};
};

// `keep_last_name`: the last component keeps the caller's spelling even when an entry differing
// only in case exists (for renames and creation of a new name).
Mapped map(std::u16string_view windows_path, bool keep_last_name = false);
// The item's place when its folder is the thread's last mapped one and its name is plain: that
// folder's descriptor, the name and both paths, with no lookup made (the item may not exist, or
// exist only under another case, and the folder may have moved since: see below). False otherwise;
// `map` then answers.
bool place_in_last_folder(std::u16string_view windows_path, Mapped& m);
// Whether the thread's last mapped folder is still the one at its path (not renamed or moved away,
// itself or a folder above it, since it was mapped); one lookup. Asked before a lookup relative to
// the descriptor place_in_last_folder gave.
bool last_folder_still_at_its_path();
// The descriptor this thread holds `host_path` open by (as the folder it mapped last, still at that
// path), or -1; valid on this thread until its next map.
int held_folder(const std::string& host_path);
std::u16string from_host(const std::string& host_path);
std::string root();  // the session folder, "" when detached
// The Windows error code for a system error number of this machine.
DWORD error_of_errno(int e);

}  // namespace win::paths
