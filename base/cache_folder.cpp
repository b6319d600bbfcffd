#include "base/cache_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

namespace base {

std::size_t keep_newest_entries(const std::filesystem::path& folder, std::size_t keep,
                                const std::function<bool(std::string_view name)>& is_entry) {
  // Entries are looked up and removed relative to the folder as first opened, so a folder swapped for
  // a link meanwhile is not followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  struct Entry {
    std::int64_t sec, nsec;
    std::string name;
    bool operator>(const Entry& o) const { return std::tie(sec, nsec, name) > std::tie(o.sec, o.nsec, o.name); }
  };
  // The newest `keep` seen so far, the oldest of them on top: whatever is older than all of them goes.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> newest;
  std::size_t removed = 0;
  auto remove = [&](const std::string& name) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
  };
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_entry(name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    Entry entry{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::string(name)};
    if (newest.size() < keep) {
      newest.push(std::move(entry));
    } else if (keep > 0 && entry > newest.top()) {
      remove(newest.top().name);
      newest.pop();
      newest.push(std::move(entry));
    } else {
      remove(entry.name);
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace base
