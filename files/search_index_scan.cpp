// The index roots and the walk of their trees: one worker per root, folder and link decisions from the
// listing's own attributes, metadata read once per entry.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "base/thread.h"
#include "files/file_meta.h"
#include "files/search_index.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/win_text.h"

namespace files {
namespace {

// Picks the folders to index, walks their trees with several threads and hands the result over as
// a flat item list or a finished search index. In a walk, workers take folder nodes from a shared
// queue, list them without holding the lock, then queue the subfolders under it. Folder nodes own
// their children and are consumed from a stack, so the output order does not depend on which
// thread listed what. The index-building route consumes folders while listing still runs; the
// list-building routes wait for a root's whole tree first. Single-folder and single-item helpers
// apply the same kind, link and exclusion rules outside a walk.
constexpr std::uint64_t kFlushEntries = 10000;
// Bit of a reparse tag saying the entry stands for another named place, as symbolic links and
// junctions do. Reparse points without it hold their own content and are treated as ordinary
// entries.
constexpr win::DWORD kNameSurrogate = 0x20000000;

// Splits on either slash and drops empty pieces, so "C:\a\\b\" gives "C:", "a", "b". The views
// point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that a last piece with no trailing separator is also taken.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Only the drive prefix ignores case: "C:" equals "c:", while later components must match byte for
// byte. The letter test is needed because OR with 0x20 also maps some non-letters onto each other.
bool same_component(std::string_view a, std::string_view b, bool first) {
  if (first && a.size() == 2 && b.size() == 2 && a[1] == ':' && b[1] == ':')
    return (a[0] | 0x20) == (b[0] | 0x20) && a[0] != 0 && std::isalpha(static_cast<unsigned char>(a[0]));
  return a == b;
}

// Components of a root as Windows counts them: a drive prefix and its root count one each.
std::size_t component_count(std::string_view path) {
  std::vector<std::string_view> parts = components(path);
  std::size_t n = parts.size();
  // Adds one for the root after a drive prefix: "C:" counts 1, "D:\" counts 2, "C:\Users" counts
  // 3.
  if (path.size() >= 2 && path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/')) n += path.size() > 2;
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Gives nullopt when the variable is not set or its text does not convert to UTF-8.
std::optional<std::string> environment(const char16_t* name) {
  win::DWORD n = win::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::u16string buf(n, u'\0');
  // The sizing call counted the terminating zero, while this one returns the length without it, so
  // the resize below trims that zero off.
  n = win::GetEnvironmentVariableW(name, buf.data(), n);
  buf.resize(n);
  base::Result<std::string> utf8 = base::utf16_to_utf8(buf);
  if (!utf8) return std::nullopt;
  return *utf8;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A drive root already ends in a separator, so "C:\" and "a" give "C:\a" and not a doubled one.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

}  // namespace

// Compares whole components, so "C:\ab" is not inside "C:\a". A folder lies inside itself, and an
// empty folder contains nothing.
bool lies_inside(std::string_view path, std::string_view folder) {
  std::vector<std::string_view> p = components(path), f = components(folder);
  if (f.empty() || p.size() < f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (!same_component(p[i], f[i], i == 0)) return false;
  return true;
}

// True for the excluded folder and all below it, and for three system folder names at any depth,
// in any ASCII case.
bool is_excluded_scan_dir(std::string_view folder, std::string_view excluded) {
  if (!excluded.empty() && lies_inside(folder, excluded)) return true;
  // A name that was not valid Unicode carries U+FFFD and so matches none of these.
  const std::string lower = ascii_lower(path_name(folder));
  return lower == "recovery" || lower == "system volume information" || lower == "$recycle.bin";
}

SearchItemKind search_kind_for_name(std::string_view name, bool folder) {
  if (folder) return SearchItemKind::folder;
  const std::size_t dot = name.find_last_of('.');
  // A leading dot does not start an extension, so ".txt" is `other`, while "a.tar.gz" goes by
  // "gz".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return SearchItemKind::other;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  // Keep this an aggregate: the static table then keeps the arrays behind the lists alive, which a
  // constructor taking the list would not.
  struct Row {
    SearchItemKind kind;
    std::initializer_list<std::string_view> exts;
  };
  // Extensions must be written in lower case here, because the name's own is lowered before the
  // search.
  static const Row table[] = {
      {SearchItemKind::document, {"md", "doc", "pdf", "ppt", "xls", "txt", "rtf", "csv", "docx", "pptx", "xlsx", "epub"}},
      {SearchItemKind::image, {"png", "jpg", "gif", "bmp", "svg", "ico", "jpeg", "webp", "heic"}},
      {SearchItemKind::audioVideo, {"mp3", "wav", "aac", "ogg", "m4a", "mp4", "mov", "avi", "mkv", "wmv", "flac", "webm"}},
      {SearchItemKind::archive, {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "cab"}},
      {SearchItemKind::executable, {"exe", "msi", "com", "bat", "cmd", "ps1", "lnk"}},
  };
  for (const Row& r : table)
    if (std::find(r.exts.begin(), r.exts.end(), ext) != r.exts.end()) return r.kind;
  return SearchItemKind::other;
}

namespace {

// Backup semantics are what allow a folder to be opened like a file. An item that cannot be opened
// or queried gives nullopt.
std::optional<ItemMetadata> read_metadata_wide(const std::u16string& path) {
  // The item itself, a link not followed.
  win::HANDLE h = win::CreateFileW(path.c_str(), win::FILE_READ_ATTRIBUTES,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT | win::FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<ItemMetadata> out;
  win::BY_HANDLE_FILE_INFORMATION info;
  if (win::GetFileInformationByHandle(h, &info))
    out = ItemMetadata{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                       unix_seconds(info.ftLastWriteTime)};
  win::CloseHandle(h);
  return out;
}

}  // namespace

std::optional<ItemMetadata> read_item_metadata(std::string_view path) { return read_metadata_wide(win::text::wide(path)); }

// An item whose metadata cannot be read is still returned, just without size and time from disk.
// The metadata is looked up by the path as given, not by its cleaned-up text.
std::optional<IndexedItem> make_indexed_entry(std::string_view path, bool folder) {
  const std::string name = base::utf8_lossy(path_name(path));
  if (name.empty()) return std::nullopt;
  IndexedItem e;
  e.name = name;
  e.path = base::utf8_lossy(path);
  e.kind = search_kind_for_name(name, folder);
  if (std::optional<ItemMetadata> meta = read_item_metadata(path)) {
    e.size = meta->size;
    e.modifiedAt = meta->modified;
  }
  return e;
}

// Returns nullopt when the listing cannot be opened, and an empty vector for a folder with nothing
// in it. Size and time come from the listing itself, with no handle opened per entry.
std::optional<std::vector<ListedEntry>> list_index_folder(std::string_view folder, std::string_view excluded) {
  win::WIN32_FIND_DATAW data;
  const std::u16string pattern = win::text::wide(join_path(folder, "*"));
  win::HANDLE find =
      win::FindFirstFileExW(pattern.c_str(), win::FindExInfoBasic, &data, win::FindExSearchNameMatch, nullptr, 0);
  if (find == win::INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ListedEntry> out;
  do {
    const std::u16string_view wname(data.cFileName);
    if (wname == u"." || wname == u"..") continue;
    const win::DWORD a = data.dwFileAttributes;
    ListedEntry e;
    e.path = join_path(folder, base::utf16_to_utf8_lossy(wname));
    e.folder = (a & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Links and excluded folders stay in the result but are marked as not scanned, whereas
    // `ScanWork::list` drops them.
    e.scanned = !((a & win::FILE_ATTRIBUTE_REPARSE_POINT) && (data.dwReserved0 & kNameSurrogate)) &&
                !(e.folder && is_excluded_scan_dir(e.path, excluded));
    e.size = e.folder ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    e.modified = unix_seconds(data.ftLastWriteTime);
    out.push_back(std::move(e));
  } while (win::FindNextFileW(find, &data));
  win::FindClose(find);
  return out;
}

// Candidates are the user profile, ProgramData and every fixed drive but the system one. Those
// that are empty or not a folder go, then those inside a root already taken.
std::vector<std::string> scan_index_roots() {
  std::vector<std::string> candidates;
  win::LPWSTR profile = nullptr;
  if (win::SUCCEEDED(win::SHGetKnownFolderPath(win::FOLDERID_Profile, 0, nullptr, &profile)) && profile)
    candidates.push_back(win::text::narrow(profile));
  // The buffer must be released even when the call failed; releasing null does nothing.
  win::CoTaskMemFree(profile);
  if (std::optional<std::string> data = environment(u"ProgramData")) candidates.push_back(*data);
  const std::string system_drive = ascii_lower(environment(u"SystemDrive").value_or("C:"));
  const win::DWORD n = win::GetLogicalDriveStringsW(0, nullptr);
  // The call fills in zero-terminated strings ended by an empty one. The extra zeroed unit
  // guarantees that end, and with n = 0 the loop below stops at once.
  std::u16string drives(n + 1, u'\0');
  win::GetLogicalDriveStringsW(n, drives.data());
  for (std::size_t i = 0; i < drives.size() && drives[i];) {
    const std::u16string drive(drives.c_str() + i);
    i += drive.size() + 1;
    if (win::GetDriveTypeW(drive.c_str()) != win::DRIVE_FIXED) continue;
    const std::string text = win::text::narrow(drive);
    // Prefix test: "c:\" begins with "c:", so the system drive is skipped and only its two folders
    // above are candidates.
    if (ascii_lower(text).rfind(system_drive, 0) == 0) continue;
    candidates.push_back(text);
  }
  std::erase_if(candidates, [](const std::string& c) { return c.empty() || !is_directory(c); });
  // Parents must come before what they contain, because the filter below only looks at roots
  // already taken. "D:\" (2) thus precedes "D:\Users\x" (4), which is then dropped; an equal path
  // is dropped too.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return component_count(a) < component_count(b); });
  std::vector<std::string> roots;
  for (const std::string& c : candidates)
    if (std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return lies_inside(c, r); }))
      roots.push_back(c);
  return roots;
}

namespace {

// One folder of a walk: its entries in listing order, compact, and the subfolders to enter, in listing
// order.
struct ScanNode {
  ScannedFolder data;
  // Owned here, while the work queue holds bare pointers to the same nodes, so a node must stay
  // alive until it is listed.
  std::vector<std::unique_ptr<ScanNode>> children;
  bool listed = false;  // under the walk's lock: `data` and `children` are final
};

// Folders are listed by several threads at once, each reading the metadata of the entries it listed;
// the result is then put together in the order of the one-thread walk (a folder's entries, then its
// subfolders' trees from the last listed to the first), so threads change the speed only.
struct ScanWork {
  // The view and both references are kept, not copied, so what they refer to must outlive every
  // thread running this work.
  ScanWork(std::string_view e, std::atomic<std::uint64_t>& c, const ScanProgress& p) : excluded(e), counter(c), progress(p) {}
  std::string_view excluded;
  std::atomic<std::uint64_t>& counter;
  const ScanProgress& progress;
  // Guards `queue`, `busy` and each node's `listed`. The two atomics below are changed outside it,
  // while folders are being listed.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ScanNode*> queue;
  std::size_t busy = 0;  // nodes queued or being listed
  std::atomic<std::uint64_t> appended{0};
  std::atomic<std::uint64_t> name_bytes{0};

  // With a callback set, advancing the counter is left to the callback; otherwise the count is
  // added here.
  void flush(std::uint64_t n) {
    if (progress)
      progress(counter, n);
    else
      counter.fetch_add(n);
  }

  // Runs without the lock, since only the thread that dequeued the node touches it. An excluded or
  // unreadable folder simply leaves the node empty.
  void list(ScanNode& node) {
    const std::string& folder = node.data.folder;
    if (is_excluded_scan_dir(folder, excluded)) return;
    // The folder's text is converted once; each entry's own path is formed from it in UTF-16.
    std::u16string wide = win::text::wide(join_path(folder, "*"));
    win::WIN32_FIND_DATAW data;
    win::HANDLE find =
        win::FindFirstFileExW(wide.c_str(), win::FindExInfoBasic, &data, win::FindExSearchNameMatch, nullptr, 0);
    if (find == win::INVALID_HANDLE_VALUE) return;
    // Drops the "*" but keeps the separator: "C:\a\*" has 6 units, so `base` is 5 and each name is
    // appended from there.
    wide.pop_back();
    const std::size_t base = wide.size();
    std::string name;
    do {
      const std::u16string_view wname(data.cFileName);
      if (wname == u"." || wname == u"..") continue;
      const win::DWORD a = data.dwFileAttributes;
      if ((a & win::FILE_ATTRIBUTE_REPARSE_POINT) && (data.dwReserved0 & kNameSurrogate)) continue;
      name = base::utf16_to_utf8_lossy(wname);
      const bool dir = (a & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
      std::string child;
      // Plain files skip building a full path; an empty `child` means that `name` can be used as
      // it is.
      if (dir || name.find_first_of("\\/") != std::string::npos) child = join_path(folder, name);
      if (dir && is_excluded_scan_dir(child, excluded)) continue;
      const std::string_view own = child.empty() ? std::string_view(name) : path_name(child);
      if (!own.empty()) {
        // Uses the listing's original UTF-16 name, so an item whose name had to be altered for
        // UTF-8 can still be opened.
        wide.resize(base);
        wide.append(wname);
        ScannedEntry e;
        e.kind = static_cast<std::uint8_t>(search_kind_for_name(own, dir));
        e.folder = dir;
        if (std::optional<ItemMetadata> meta = read_metadata_wide(wide)) {
          e.size = meta->size;
          e.modified = meta->modified.value_or(kNoModifiedTime);
        }
        // Names are run together and cut by end offset: "a.txt" and "bc" give "a.txtbc" with ends
        // 5 and 7.
        node.data.names.append(name);
        e.name_end = static_cast<std::uint32_t>(node.data.names.size());
        node.data.entries.push_back(e);
        // Every 10,000 entries of the whole walk, as one thread would count them.
        if ((appended.fetch_add(1) + 1) % kFlushEntries == 0) {
          flush(kFlushEntries);
          win::SwitchToThread();
        }
      }
      if (dir) {
        auto next = std::make_unique<ScanNode>();
        // `own` may point into `child`, so it must not be used after this move.
        next->data.folder = std::move(child);
        node.children.push_back(std::move(next));
      }
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    node.data.entries.shrink_to_fit();
    node.data.names.shrink_to_fit();
    name_bytes.fetch_add(node.data.names.size());
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      // An empty queue alone does not mean the end, as a folder being listed may still add
      // subfolders; only `busy` at 0 does.
      cv.wait(lock, [&] { return !queue.empty() || busy == 0; });
      if (queue.empty()) return;
      ScanNode* node = queue.back();
      queue.pop_back();
      lock.unlock();
      list(*node);
      lock.lock();
      // Children are queued and counted under the same lock that drops this node: with 3
      // subfolders, `busy` goes from 1 to 4 to 3. Other threads therefore never see 0 while work
      // remains.
      for (auto& c : node->children) queue.push_back(c.get());
      busy += node->children.size();
      --busy;
      node->listed = true;  // from here on the node belongs to whoever takes its entries
      // Workers and the index-building thread wait on the same variable for different conditions,
      // so waking just one could wake the wrong one.
      cv.notify_all();
    }
  }
};

// The library may report 0 when the number is unknown, which becomes 1; 16 becomes 8.
unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

struct ScannedTree {
  std::unique_ptr<ScanNode> top;
  std::uint64_t entries = 0;
  std::uint64_t name_bytes = 0;
};

ScannedTree list_tree(std::string_view root, std::string_view excluded, std::atomic<std::uint64_t>& counter,
                      const ScanProgress& progress, unsigned threads) {
  ScannedTree tree;
  tree.top = std::make_unique<ScanNode>();
  tree.top->data.folder = std::string(root);
  ScanWork work(excluded, counter, progress);
  work.queue.push_back(tree.top.get());
  // Counts the root as pending before any thread starts; otherwise a helper could see an empty
  // queue and leave while the root is being listed.
  work.busy = 1;
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread is a worker too.
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&] { work.run(); });
  work.run();
  for (std::thread& t : helpers) t.join();
  // Reports what the full batches left over: 25,000 entries make two flushes during the walk and
  // one of 5,000 here.
  if (const std::uint64_t rest = work.appended % kFlushEntries) work.flush(rest);
  tree.entries = work.appended;
  tree.name_bytes = work.name_bytes;
  return tree;
}

// Visits the folders in the one-thread walk's order, each handed over and then freed.
void visit_in_walk_order(ScannedTree& tree, const std::function<void(ScannedFolder&)>& visit) {
  std::vector<std::unique_ptr<ScanNode>> stack;
  stack.push_back(std::move(tree.top));
  while (!stack.empty()) {
    std::unique_ptr<ScanNode> node = std::move(stack.back());
    stack.pop_back();
    visit(node->data);
    // The last child is popped first, so children a, b, c are visited as c with its whole tree,
    // then b, then a.
    for (auto& c : node->children) stack.push_back(std::move(c));
  }
}

void append_items(ScannedTree& tree, std::vector<IndexedItem>& out) {
  // A root whose worker failed has no top node.
  if (!tree.top) return;
  visit_in_walk_order(tree, [&](ScannedFolder& f) {
    std::uint32_t start = 0;
    for (const ScannedEntry& s : f.entries) {
      IndexedItem e;
      e.path = join_path(f.folder, std::string_view(f.names).substr(start, s.name_end - start));
      e.name = std::string(path_name(e.path));
      start = s.name_end;
      e.kind = static_cast<SearchItemKind>(s.kind);
      e.size = s.size;
      // Turns the compact marker for a missing time back into an absent value.
      if (s.modified != kNoModifiedTime) e.modifiedAt = s.modified;
      out.push_back(std::move(e));
    }
  });
}

// Each root's tree listed on its worker; the roots' workers share the machine's threads.
std::vector<ScannedTree> list_all_roots(const std::vector<std::string>& roots, std::string_view excluded,
                                        const ScanProgress& progress) {
  std::atomic<std::uint64_t> counter{0};
  // Sized up front so that each worker writes only its own slot, without a lock, and the results
  // keep the order of the roots.
  std::vector<ScannedTree> trees(roots.size());
  std::vector<std::thread> workers;
  // With 8 threads, 3 roots get 2 each; 10 roots would get 0, so it is raised to 1.
  const unsigned threads = std::max(1u, scan_threads() / static_cast<unsigned>(std::max<std::size_t>(1, roots.size())));
  for (std::size_t i = 0; i < roots.size(); ++i)
    workers.emplace_back([&, i] {
      // An exception leaving a thread's function would end the process.
      try {
        trees[i] = list_tree(roots[i], excluded, counter, progress, threads);
      } catch (...) {
        trees[i] = ScannedTree{};  // a worker that failed contributes nothing
      }
    });
  for (std::thread& t : workers) t.join();
  return trees;
}

}  // namespace

std::vector<IndexedItem> scan_directory_tree(std::string_view root, std::string_view excluded,
                                             std::atomic<std::uint64_t>& counter, const ScanProgress& progress,
                                             unsigned threads) {
  // Passing 0 for `threads` lets the machine's count decide.
  ScannedTree tree = list_tree(root, excluded, counter, progress, threads ? threads : scan_threads());
  std::vector<IndexedItem> out;
  out.reserve(tree.entries);
  append_items(tree, out);
  return out;
}

std::vector<IndexedItem> scan_all_index_roots(const std::vector<std::string>& roots, std::string_view excluded,
                                              const ScanProgress& progress) {
  std::vector<ScannedTree> trees = list_all_roots(roots, excluded, progress);
  std::vector<IndexedItem> merged;
  for (ScannedTree& t : trees) append_items(t, merged);
  return merged;
}

SearchIndex scan_roots_into_index(const std::vector<std::string>& roots, std::string_view excluded,
                                  const ScanProgress& progress) {
  // Each root's folders are listed by its threads while this one adds the listed folders to the
  // index in the one-thread walk's order, a root after the one before, each folder as soon as it is
  // listed; the listing's memory goes back as the index takes its place.
  std::atomic<std::uint64_t> counter{0};
  const unsigned threads = std::max(1u, scan_threads() / static_cast<unsigned>(std::max<std::size_t>(1, roots.size())));
  struct Listing {
    std::unique_ptr<ScanNode> top = std::make_unique<ScanNode>();
    std::unique_ptr<ScanWork> work;
    std::vector<std::thread> threads;
  };
  std::vector<Listing> listings(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Listing& l = listings[i];
    l.top->data.folder = roots[i];
    l.work = std::make_unique<ScanWork>(excluded, counter, progress);
    l.work->queue.push_back(l.top.get());
    l.work->busy = 1;
    // Starts at 0, unlike `list_tree`, because this thread is busy adding folders to the index.
    for (unsigned k = 0; k < threads; ++k) {
      try {
        l.threads.emplace_back([w = l.work.get()] { w->run(); });
      } catch (const std::system_error&) {
        // If at least one thread did start, it can finish the root alone.
        if (l.threads.empty()) l.work->run();  // no thread to be had: this one lists the root
        break;
      }
    }
  }
  IndexBuild build;
  begin_index_build(build, 0, 0);
  std::uint64_t since_release = 0;
  for (Listing& l : listings) {
    std::vector<std::unique_ptr<ScanNode>> stack;
    stack.push_back(std::move(l.top));
    while (!stack.empty()) {
      std::unique_ptr<ScanNode> node = std::move(stack.back());
      stack.pop_back();
      {
        // Once `listed` is seen under the lock, no worker touches the node again, so it can be
        // read and freed without the lock.
        std::unique_lock lock(l.work->mu);
        l.work->cv.wait(lock, [&] { return node->listed; });
      }
      add_scanned_folder(build, node->data);
      since_release += node->data.entries.size();
      for (auto& c : node->children) stack.push_back(std::move(c));
      // Freed before the release below, so that this node's memory can be part of what is given
      // back.
      node.reset();
      if (since_release >= 20000) {
        since_release = 0;
        base::release_free_memory();
      }
    }
    // The stack is empty, so every folder has been listed and the workers run out of work. Joining
    // first also makes `appended` final for the remainder.
    for (std::thread& t : l.threads) t.join();
    if (const std::uint64_t rest = l.work->appended % kFlushEntries) l.work->flush(rest);
  }
  return finish_index_build(build);
}

}  // namespace files
