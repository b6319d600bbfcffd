// Keeping the index: the loader (snapshot and journal, or a full build), the background rebuild, the
// change watcher's batches and the application of changed paths. The loader shows its phase first,
// then starts the watcher before the first read or scan, so what changes meanwhile becomes its first
// batch; after a snapshot load that batch also holds what the folders changed since the snapshot was
// written now list differently. Starting the watcher only asks for the roots' change reads; a change
// the system could not report (its watch of a folder not yet in place) comes as lost changes, and the
// folders changed since are listed again.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "files/file_meta.h"
#include "files/search_index.h"
#include "platform/appshell/plugins.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"

namespace files {

struct IndexWatcher {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ChangeResult> queue;
  bool closed = false;
  std::optional<std::string> start_error;
  std::optional<FolderWatch> watch;
  std::uint64_t batches = 0;
  std::uint64_t rebuilds = 0;
  std::uint64_t recoveries = 0;  // overflows recovered by listing changed folders
  std::uint64_t started_at = 0;  // wall-clock seconds
  // After a snapshot load: the folders changed since the snapshot was written are listed again first.
  std::optional<std::uint64_t> relist_since;
  bool rebuild_running = false, rebuild_again = false;
  std::thread rebuild_thread;
  std::thread loop_thread;

  ~IndexWatcher() {
    close();
    for (std::thread* t : {&rebuild_thread, &loop_thread}) {
      if (!t->joinable()) continue;
      if (t->get_id() == std::this_thread::get_id())
        t->detach();  // the last owner was that thread itself
      else
        t->join();
    }
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

namespace {

constexpr std::string_view kJournalLockBroken = "搜索索引增量锁不可用";
constexpr std::string_view kJournalAppendFailed = "搜索索引增量记录失败: ";
// Paths kept for a journal that cannot be written; past this only a snapshot can hold the changes.
constexpr std::size_t kMaxUnwrittenPaths = kMaxPendingPaths;

// The journal's own failure is over once what it missed is on disk.
void clear_journal_error(SearchIndexStatus& status) {
  if (status.error && status.error->starts_with(kJournalAppendFailed)) status.error.reset();
}

// The snapshot just written holds every change applied so far.
void journal_folded(JournalFiles& journal) {
  journal.unwritten.clear();
  journal.overflowed = false;
}

// `more` after what `note` says already.
void add_note(std::optional<std::string>& note, std::optional<std::string> more) {
  if (more) note = note ? *note + "; " + *more : std::move(more);
}

// Empties the journal once a snapshot holds its changes. One found damaged, or no file at all, is
// kept aside instead, so the next append starts a fresh one; the status text of that.
std::optional<std::string> empty_journal(const IndexEnvironment& env, bool damaged) {
  std::optional<std::string> kept;
  if (damaged) kept = keep_index_file_aside(env.journal());
  if (base::Status cleared = clear_index_journal(env.journal()); !cleared && index_file_refused(cleared.error())) {
    add_note(kept, keep_index_file_aside(env.journal()));
    (void)clear_index_journal(env.journal());
  }
  return kept;
}

// Runs `read(i)` for every i below n, in chunks on up to 8 threads once n reaches `parallel_from`.
void read_in_parallel(std::size_t n, std::size_t parallel_from, const std::function<void(std::size_t)>& read) {
  const std::size_t threads = n < parallel_from ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(64)) < n;)
      for (std::size_t k = i; k < std::min(n, i + 64); ++k) read(k);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

bool inside_excluded(std::string_view path, std::string_view excluded) {
  return !excluded.empty() && lies_inside(path, excluded);
}

// What lies under a folder that just entered the index, by the scan's rules.
void walk_new_folder(const std::string& folder, std::string_view excluded, std::vector<IndexedItem>& out) {
  std::atomic<std::uint64_t> counter{0};
  std::vector<IndexedItem> found = scan_directory_tree(folder, excluded, counter, {});
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

void schedule_rebuild(SearchIndexState& state, const IndexEnvironment& env, IndexWatcher& w) {
  std::lock_guard lock(w.mu);
  if (w.closed) return;
  if (w.rebuild_running) {
    w.rebuild_again = true;  // at most one more
    return;
  }
  w.rebuild_running = true;
  if (w.rebuild_thread.joinable()) w.rebuild_thread.join();
  w.rebuild_thread = std::thread([&state, env, &w] {
    for (;;) {
      rebuild_search_index(state, env);
      std::lock_guard lock(w.mu);
      ++w.rebuilds;
      w.cv.notify_all();
      if (!w.rebuild_again || w.closed) {
        w.rebuild_running = false;
        return;
      }
      w.rebuild_again = false;
    }
  });
}

}  // namespace

// One batch: the file system is read first, then the journal lock, the append and the write lock.
void process_index_batch(SearchIndexState& state, const IndexEnvironment& env, std::vector<std::string> paths) {
  std::erase_if(paths, [&](const std::string& p) { return inside_excluded(p, env.excluded); });
  if (paths.empty()) return;
  PreparedChanges prepared = prepare_changed_paths(paths, env.excluded, [&](std::string_view folder) {
    auto r = state.index.read();
    return r && find_item_by_path((*r)->index, folder).has_value();
  });
  auto journal = state.journal.lock();
  if (!journal) {
    set_index_status_error(state, std::string(kJournalLockBroken));
    return;
  }
  // Lines a full disk kept out go ahead of this batch's, so the journal misses none of the changes.
  JournalFiles& kept = **journal;
  std::vector<std::string> lines = std::exchange(kept.unwritten, {});
  lines.insert(lines.end(), paths.begin(), paths.end());
  std::size_t whole = 0;
  base::Status appended = append_index_journal(env.journal(), lines, &whole);
  std::optional<std::string> kept_aside;
  if (!appended && index_file_refused(appended.error())) {
    // No journal stands at its place (a pipe, a device, a folder, a tail no append left): it is kept
    // aside, and what it held since the last snapshot only a snapshot holds now.
    kept_aside = keep_index_file_aside(env.journal());
    kept.overflowed = true;
    appended = append_index_journal(env.journal(), lines, &whole);
  }
  if (!appended) {
    set_index_status_error(state, std::string(kJournalAppendFailed) + appended.error());
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole));
    if (kept.overflowed || lines.size() > kMaxUnwrittenPaths) {
      kept.overflowed = true;
    } else {
      kept.unwritten = std::move(lines);
    }
  }
  const bool journal_current = appended && !kept.overflowed;
  // The items to remove and every path key are found under the read lock: while this batch holds the
  // journal lock no other writer changes the index (the generation tells if one did), so searches and
  // status reads wait only for the removals and upserts themselves.
  PlannedChanges plan;
  {
    auto r = state.index.read();
    if (!r) return;
    plan = plan_prepared_changes((*r)->index, prepared);
  }
  {
    auto w = state.index.write();
    if (!w) return;
    PublishedIndex& p = **w;
    if (p.index.generation != plan.generation) plan = plan_prepared_changes(p.index, prepared);
    base::Status applied = apply_planned_changes(p.index, prepared, std::move(plan));
    p.status.indexedCount = p.index.size();
    p.status.updatedAt = unix_now(env.clock);
    p.status.truncated = false;
    if (p.status.phase != "error") p.status.phase = "ready";
    if (journal_current) clear_journal_error(p.status);
    if (appended && kept_aside) p.status.error = kept_aside;
    if (!applied) p.status.error = applied.error();
  }
  // A journal that outgrew its bound is folded into a snapshot of the published index, and so are
  // changes too many to keep for a journal that could not be written, once the disk takes writes
  // again; the snapshot keeps the last full build's time so the day-old rule still sees the real age.
  std::error_code ec;
  const bool folding = appended && kept.overflowed;
  if (folding || (std::filesystem::file_size(env.journal(), ec) > env.journal_compact_bytes && !ec)) {
    base::Status written = base::ok();
    {
      auto r = state.index.read();
      if (!r) return;
      written = write_index_snapshot(env.snapshot(), env.roots, (*r)->built_at, (*r)->index);
    }
    if (written) {
      (void)clear_index_journal(env.journal());
      journal_folded(kept);
      if (folding)
        if (auto w = state.index.write(); w) clear_journal_error((*w)->status);
    } else {
      set_index_status_error(state, written.error());
    }
  }
}

namespace {

base::Status apply_or_note(SearchIndex& index, const std::vector<std::string>& paths, const IndexEnvironment& env) {
  return apply_changed_paths(index, paths, env.excluded);
}

}  // namespace

std::uint64_t unix_now(const base::Clock& clock) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool snapshot_is_stale(std::uint64_t now, std::uint64_t updated_at) {
  // A snapshot dated far ahead (a damaged time or a skewed clock) counts as stale too.
  return now >= updated_at ? now - updated_at > kStaleAgeSeconds : updated_at - now > kStaleAgeSeconds;
}

// ---- changes ----

PreparedChanges prepare_changed_paths(const std::vector<std::string>& paths, std::string_view excluded,
                                      const std::function<bool(std::string_view)>& known) {
  // What each path is now, read for many paths at once on several threads; then put together in the
  // batch's order, walking the folders new to the index.
  struct Found {
    bool skipped = false, exists = false, folder = false;
    std::optional<IndexedItem> entry;
  };
  std::vector<Found> found(paths.size());
  auto read = [&](std::size_t i) {
    const std::string& path = paths[i];
    if (inside_excluded(path, excluded)) {
      found[i].skipped = true;
      return;
    }
    std::optional<FileMeta> meta = file_meta(path);  // links followed
    if (!meta) return;
    found[i].exists = true;
    found[i].folder = meta->directory();
    found[i].entry = make_indexed_entry(path, found[i].folder);
  };
  read_in_parallel(paths.size(), 512, read);
  PreparedChanges out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Found& f = found[i];
    if (f.skipped) continue;
    if (!f.exists) {
      out.vanished.push_back(paths[i]);
      continue;
    }
    const bool walk = f.folder && !known(paths[i]);
    if (f.entry) out.upserts.push_back(std::move(*f.entry));
    // A folder renamed or moved in arrives alone; what it holds is read here.
    if (walk) walk_new_folder(paths[i], excluded, out.upserts);
  }
  return out;
}

std::vector<std::uint32_t> vanished_item_ids(const SearchIndex& index, const PreparedChanges& changes) {
  // Every vanished subtree is found in one pass over the stored paths.
  std::vector<std::string> folders;
  std::vector<std::uint32_t> gone;
  for (const std::string& path : changes.vanished) {
    std::optional<std::uint32_t> id = find_item_by_path(index, path);
    if (!id) continue;
    if (index.items[*id].kind == static_cast<std::uint8_t>(SearchItemKind::folder))
      folders.push_back(path);
    else
      gone.push_back(*id);
  }
  if (!folders.empty()) {
    std::vector<std::uint32_t> under = items_at_or_under_any(index, folders);
    gone.insert(gone.end(), under.begin(), under.end());
  }
  std::sort(gone.begin(), gone.end(), std::greater<>());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  return gone;
}

namespace {

PlannedChanges plan_with(const SearchIndex& index, const PreparedChanges& changes, std::vector<std::uint32_t> gone) {
  PlannedChanges plan;
  plan.gone = std::move(gone);
  plan.generation = index.generation;
  // The removals touch the removed items and, as the last items move into freed ids, the top ones.
  const std::size_t n = index.size();
  auto add = [&](std::uint32_t id) {
    if (id < n && !plan.keys.contains(id)) plan.keys.emplace(id, index_path_key(index, item_path_at(index, id)));
  };
  for (std::uint32_t id : plan.gone) add(id);
  for (std::size_t k = 0; k < plan.gone.size() && k < n; ++k) add(static_cast<std::uint32_t>(n - 1 - k));
  plan.upsert_keys.reserve(changes.upserts.size());
  for (const IndexedItem& e : changes.upserts) plan.upsert_keys.push_back(index_path_key(index, e.path));
  return plan;
}

}  // namespace

PlannedChanges plan_prepared_changes(const SearchIndex& index, const PreparedChanges& changes) {
  return plan_with(index, changes, vanished_item_ids(index, changes));
}

base::Status apply_planned_changes(SearchIndex& index, const PreparedChanges& changes, PlannedChanges plan) {
  base::Status result = base::ok();
  // Ids in another order than highest first still come out right, at the cost of keys formed here.
  auto key_at = [&](std::uint32_t id) {
    auto it = plan.keys.find(id);
    return it != plan.keys.end() ? it->second : index_path_key(index, item_path_at(index, id));
  };
  for (std::uint32_t id : plan.gone) {
    if (id >= index.size()) continue;
    const auto last = static_cast<std::uint32_t>(index.size() - 1);
    const std::uint64_t key = key_at(id), last_key = key_at(last);
    remove_indexed_item(index, id, key, last_key);
    plan.keys[id] = last_key;  // the last item now lives here
  }
  for (std::size_t i = 0; i < changes.upserts.size(); ++i)
    if (base::Status s = upsert_indexed_item(index, changes.upserts[i], plan.upsert_keys[i]); !s) result = s;
  return result;
}

base::Status apply_prepared_changes(SearchIndex& index, const PreparedChanges& changes,
                                    const std::vector<std::uint32_t>& gone) {
  return apply_planned_changes(index, changes, plan_with(index, changes, gone));
}

base::Status apply_prepared_changes(SearchIndex& index, const PreparedChanges& changes) {
  return apply_prepared_changes(index, changes, vanished_item_ids(index, changes));
}

base::Status apply_changed_paths(SearchIndex& index, const std::vector<std::string>& paths, std::string_view excluded) {
  PreparedChanges prepared = prepare_changed_paths(
      paths, excluded, [&](std::string_view folder) { return find_item_by_path(index, folder).has_value(); });
  return apply_prepared_changes(index, prepared);
}

// ---- changes lost to an overflow ----

std::vector<std::string> paths_changed_since(SearchIndexState& state, const IndexEnvironment& env, std::uint64_t since) {
  struct Folder {
    std::string path;
    std::uint64_t modified;
  };
  std::vector<Folder> folders;
  for (const std::string& root : env.roots) folders.push_back({root, kNoModifiedTime});  // no record: always listed
  {
    auto r = state.index.read();
    if (!r) return {};
    const SearchIndex& index = (*r)->index;
    for (std::uint32_t id = 0; id < index.size(); ++id)
      if (index.items[id].kind == static_cast<std::uint8_t>(SearchItemKind::folder))
        folders.push_back({item_path_at(index, id), index.items[id].modified});
  }
  // A folder's last-write time moves when an entry is added, removed or renamed in it; one that moved,
  // or that changed within the window of the loss (times are whole seconds), is listed again.
  // One look at each folder's own metadata, not a listing, on several threads (a tree of a million
  // entries holds some 70,000 folders); only the folders that changed are listed.
  enum Look : std::uint8_t { kUnchanged, kList, kGone };
  std::vector<Look> looks(folders.size(), kUnchanged);
  read_in_parallel(folders.size(), 256, [&](std::size_t k) {
    const Folder& f = folders[k];
    if (inside_excluded(f.path, env.excluded)) return;
    if (k >= env.roots.size()) {
      std::optional<ItemMetadata> meta = read_item_metadata(f.path);
      if (!meta) {
        looks[k] = kGone;
        return;
      }
      const std::uint64_t m = meta->modified.value_or(kNoModifiedTime);
      if (m == f.modified && m != kNoModifiedTime && m < since) return;
    }
    looks[k] = kList;
  });
  std::vector<std::string> changed, listed;
  for (std::size_t k = 0; k < folders.size(); ++k) {
    if (looks[k] == kGone) changed.push_back(std::move(folders[k].path));  // with what lay under it
    if (looks[k] == kList) listed.push_back(std::move(folders[k].path));
  }
  std::unordered_set<std::string> present;  // comparison forms of the listed entries
  std::vector<ListedEntry> entries;
  std::unordered_set<std::string> listed_forms;
  for (const std::string& folder : listed) {
    std::optional<std::vector<ListedEntry>> got = list_index_folder(folder, env.excluded);
    if (!got) continue;  // its entries stay as they are
    listed_forms.insert(normalize_search_path(folder));
    for (ListedEntry& e : *got) {
      present.insert(normalize_search_path(e.path));
      if (e.scanned) entries.push_back(std::move(e));
    }
  }
  auto r = state.index.read();
  if (!r) return {};
  const SearchIndex& index = (*r)->index;
  for (const ListedEntry& e : entries) {
    std::optional<std::uint32_t> id = find_item_by_path(index, e.path);
    if (!id) {
      changed.push_back(e.path);
      continue;
    }
    const IndexItemRecord& rec = index.items[*id];
    const bool was_folder = rec.kind == static_cast<std::uint8_t>(SearchItemKind::folder);
    if (was_folder != e.folder ||
        (!e.folder && (rec.size != e.size || rec.modified != e.modified.value_or(kNoModifiedTime))))
      changed.push_back(e.path);
  }
  // Items whose folder was listed but that the listing no longer holds.
  const std::vector<std::string> texts = folder_texts(index);
  std::vector<std::uint8_t> was_listed(texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) was_listed[n] = listed_forms.contains(normalize_search_path(texts[n]));
  std::string path;
  for (std::uint32_t id = 0; id < index.size(); ++id) {
    const std::uint32_t f = index.items[id].folder;
    if (f == kNoFolder || !was_listed[f]) continue;
    item_path_into(index, id, path);
    if (!present.contains(normalize_search_path(path))) changed.push_back(path);
  }
  return changed;
}

// ---- the watcher ----

std::shared_ptr<IndexWatcher> start_index_watcher(SearchIndexState&, const IndexEnvironment& env) {
  auto w = std::make_shared<IndexWatcher>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  w->started_at = now < 1 ? 0 : static_cast<std::uint64_t>(now - 1);
  std::weak_ptr<IndexWatcher> weak = w;
  base::Result<FolderWatch> created = env.watcher_factory([weak](ChangeResult r) {
    std::shared_ptr<IndexWatcher> self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu);
    self->queue.push_back(std::move(r));
    self->cv.notify_all();
  });
  if (!created) {
    w->start_error = "文件索引监听启动失败: " + created.error();
    return w;
  }
  std::size_t watched = 0;
  for (const std::string& root : env.roots)
    if (created->watch(root, true)) ++watched;
  if (watched == 0) {
    w->start_error = "没有可监听的搜索索引目录";
    return w;
  }
  w->watch = std::move(*created);
  return w;
}

void close_index_watcher(IndexWatcher& watcher) { watcher.close(); }

std::uint64_t index_watcher_batches(const IndexWatcher& watcher) {
  std::lock_guard lock(const_cast<IndexWatcher&>(watcher).mu);
  return watcher.batches;
}

std::uint64_t index_watcher_recoveries(const IndexWatcher& watcher) {
  std::lock_guard lock(const_cast<IndexWatcher&>(watcher).mu);
  return watcher.recoveries;
}

std::uint64_t index_watcher_rebuilds(const IndexWatcher& watcher) {
  std::lock_guard lock(const_cast<IndexWatcher&>(watcher).mu);
  return watcher.rebuilds;
}

void run_index_watcher(SearchIndexState& state, const IndexEnvironment& env, std::shared_ptr<IndexWatcher> w) {
  // What changed while no watcher ran (the program closed, or open before the index started) comes in
  // as the first batch; events that arrive meanwhile wait in the queue and follow it.
  std::optional<std::uint64_t> relist;
  {
    std::lock_guard lock(w->mu);
    relist = std::exchange(w->relist_since, std::nullopt);
  }
  if (relist) {
    process_index_batch(state, env, paths_changed_since(state, env, *relist));
    std::lock_guard lock(w->mu);
    ++w->batches;
    w->cv.notify_all();
  }
  if (w->start_error) {
    {
      auto held = state.index.write();
      if (held) (*held)->watcher_error = w->start_error;
    }
    set_index_status_error(state, *w->start_error);
    return;
  }
  std::vector<std::string> pending;
  std::unordered_set<std::string> seen;
  base::Clock::Instant first{}, last{};
  const base::Clock& clock = env.clock;
  // Changes lost to an overflow happened after the message before it; folder times are compared with
  // the file system's own clock, whole seconds, with a second of margin.
  auto wall = [] {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 1 ? std::uint64_t{0} : static_cast<std::uint64_t>(s - 1);
  };
  std::uint64_t last_message = w->started_at;
  std::optional<std::uint64_t> lost_since;
  std::unique_lock lock(w->mu);
  for (;;) {
    const base::Clock::Instant deadline =
        pending.empty() ? clock.deadline_after(kQuietPeriod) : std::min(last + kQuietPeriod, first + kMaxPending);
    clock.wait_until(lock, w->cv, deadline, [&] { return !w->queue.empty() || w->closed; });
    if (w->closed) return;
    bool rebuild = false;
    while (!w->queue.empty()) {
      ChangeResult r = std::move(w->queue.front());
      w->queue.pop_front();
      const base::Clock::Instant now = clock.now();
      if (pending.empty()) first = now;
      last = now;
      // Changes lost to an overflow are found again by listing the folders that changed meanwhile; a
      // watch that ended (its root gone or moved) comes back through a full rescan.
      if (r && r->kind == ChangeKind::rescan) {
        lost_since = std::min(lost_since.value_or(last_message), last_message);
        last_message = wall();
        continue;
      }
      last_message = wall();
      if (!r) {
        rebuild = true;
        continue;
      }
      for (std::string& p : r->paths)
        if (seen.insert(p).second) pending.push_back(std::move(p));
    }
    if (rebuild) {
      lock.unlock();
      schedule_rebuild(state, env, *w);
      lock.lock();
    }
    if (pending.empty() && !lost_since) continue;
    const base::Clock::Instant now = clock.now();
    if (pending.size() < kMaxPendingPaths && now < last + kQuietPeriod && now < first + kMaxPending) continue;
    std::vector<std::string> batch = std::move(pending);
    pending.clear();
    seen.clear();
    const std::optional<std::uint64_t> since = std::exchange(lost_since, std::nullopt);
    lock.unlock();
    if (since) {
      for (std::string& p : paths_changed_since(state, env, *since))
        if (seen.insert(p).second) batch.push_back(std::move(p));
      seen.clear();
      std::lock_guard held(w->mu);
      ++w->recoveries;
    }
    process_index_batch(state, env, std::move(batch));
    lock.lock();
    ++w->batches;
    w->cv.notify_all();
  }
}

// ---- loader and rebuild ----

void rebuild_search_index(SearchIndexState& state, const IndexEnvironment& env) {
  SearchIndex fresh = scan_roots_into_index(env.roots, env.excluded, {});
  auto journal = state.journal.lock();
  if (!journal) {
    set_index_status_error(state, std::string(kJournalLockBroken));
    return;
  }
  base::Status applied = base::ok();
  bool journal_whole = true;
  base::Result<std::vector<std::string>> read = read_index_journal(env.journal(), &journal_whole);
  const bool journal_damaged = read ? !journal_whole : index_file_refused(read.error());
  std::vector<std::string> changed = read ? std::move(*read) : std::vector<std::string>{};
  // Changes the journal could not take while the scan ran are carried over too.
  changed.insert(changed.end(), (*journal)->unwritten.begin(), (*journal)->unwritten.end());
  applied = apply_or_note(fresh, changed, env);
  const std::uint64_t now = unix_now(env.clock);
  std::optional<std::string> error;
  if (base::Status written = write_index_snapshot(env.snapshot(), env.roots, now, fresh); written) {
    error = empty_journal(env, journal_damaged);
    journal_folded(**journal);
  } else {
    error = written.error();
  }
  if (!applied || fresh.refused) error = std::string(kIndexFull);
  publish_search_index(state, std::move(fresh), now, env.roots.size(), std::move(error));
}

namespace {

// Besides each folder's recorded time, folder times are compared with the snapshot file's own write
// time, read from the same file system, less a second as both are whole seconds; when that cannot be
// read, with the time the snapshot records, which is never later.
std::uint64_t relist_since_snapshot(const IndexEnvironment& env, std::uint64_t updated_at) {
  std::optional<std::uint64_t> written;
  if (!env.excluded.empty()) {
    std::string file = env.excluded;
    if (file.back() != '\\' && file.back() != '/') file += '\\';
    file += kSnapshotFileName;
    if (std::optional<ItemMetadata> meta = read_item_metadata(file)) written = meta->modified;
  }
  const std::uint64_t since = written.value_or(updated_at);
  return since == 0 ? 0 : since - 1;
}

}  // namespace

void run_search_index_loader(SearchIndexState& state, IndexEnvironment env, std::shared_ptr<IndexWatcher> watcher) {
  const std::uint64_t roots = env.roots.size();
  set_index_status(state, "loading", 0, roots, false, std::nullopt);
  if (!watcher) watcher = start_index_watcher(state, env);
  bool snapshot_damaged = false;
  base::Result<LoadedSnapshot> loaded = load_index_snapshot_into_index(env.snapshot(), env.roots, &snapshot_damaged);
  bool journal_whole = true, journal_damaged = false;
  std::optional<std::vector<std::string>> changed;
  if (loaded) {
    if (auto journal = state.journal.lock(); journal) {
      base::Result<std::vector<std::string>> read = read_index_journal(env.journal(), &journal_whole);
      if (read) changed = std::move(*read);
      else journal_whole = false;
      journal_damaged = read ? !journal_whole : index_file_refused(read.error());
    }
  }
  // A journal that cannot be read whole has lost changes the snapshot does not hold: build afresh.
  if (loaded && journal_whole) {
    // A: the snapshot with the journal replayed.
    SearchIndex index = std::move(loaded->index);
    std::optional<std::string> error;
    if (changed && !apply_or_note(index, *changed, env)) error = std::string(kIndexFull);
    if (index.refused) error = std::string(kIndexFull);
    publish_search_index(state, std::move(index), loaded->updated_at, roots, std::move(error));
    {
      std::lock_guard lock(watcher->mu);
      watcher->relist_since = relist_since_snapshot(env, loaded->updated_at);
    }
    watcher->loop_thread = std::thread([&state, env, watcher] { run_index_watcher(state, env, watcher); });
    if (snapshot_is_stale(unix_now(env.clock), loaded->updated_at)) {
      std::unique_lock lock(watcher->mu);
      const bool closed = env.clock.wait_until(lock, watcher->cv, env.clock.deadline_after(kRebuildDelay),
                                               [&] { return watcher->closed; });
      lock.unlock();
      if (!closed) {
        rebuild_search_index(state, env);
        std::lock_guard held(watcher->mu);
        ++watcher->rebuilds;
        watcher->cv.notify_all();
      }
    }
    return;
  }
  // B: a full build. A damaged snapshot is kept aside first, so the one this build writes takes its
  // place; a damaged journal once that snapshot holds what it should have held.
  std::optional<std::string> error;
  if (snapshot_damaged)
    if (auto journal = state.journal.lock(); journal) error = keep_index_file_aside(env.snapshot());
  set_index_status(state, "building", 0, roots, false, error);
  SearchIndex index = scan_roots_into_index(
      env.roots, env.excluded,
      [&state](std::atomic<std::uint64_t>& counter, std::uint64_t n) { report_scan_progress(state, counter, n); });
  if (env.after_scan) env.after_scan();
  const std::uint64_t now = unix_now(env.clock);
  if (auto journal = state.journal.lock(); !journal) {
    error = std::string(kJournalLockBroken);
  } else if (base::Status written = write_index_snapshot(env.snapshot(), env.roots, now, index); written) {
    add_note(error, empty_journal(env, journal_damaged));
    journal_folded(**journal);
  } else {
    error = written.error();
  }
  if (index.refused) error = std::string(kIndexFull);
  publish_search_index(state, std::move(index), now, roots, std::move(error));
  run_index_watcher(state, env, watcher);
}

// ---- the process's index ----

void ensure_search_index_started(SearchIndexState& state, std::function<base::Result<IndexEnvironment>()> resolve) {
  if (state.started.exchange(true)) return;
  std::thread([&state, resolve = std::move(resolve)] {
    base::Result<IndexEnvironment> env = resolve();
    if (!env) {
      set_index_status_failed(state, "无法确定搜索索引缓存目录: " + env.error());
      return;
    }
    // The loader shows its phase first and starts the watcher then. The process's watcher never
    // closes: after a snapshot load its loop thread holds it, and its threads end with the process.
    run_search_index_loader(state, std::move(*env), nullptr);
  }).detach();
}

void ensure_search_index_started(const appshell::AppHandle& app) {
  ensure_search_index_started(init_search_index_state(), [app]() -> base::Result<IndexEnvironment> {
    base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
    if (!dir) return base::err(dir.error());
    IndexEnvironment env;
    env.data_dir = *dir;
    env.excluded = base::utf16_to_utf8_lossy(win::file::session_path_of_host(dir->string()));
    env.roots = scan_index_roots();
    return env;
  });
}

base::Result<LocalSearchResult> search_local_index(const appshell::AppHandle& app, std::string_view query,
                                                   std::string_view category, std::uint64_t offset,
                                                   std::uint64_t limit) {
  ensure_search_index_started(app);
  return search_index_state(init_search_index_state(), query, category, offset, limit);
}

SearchIndexStatus get_search_index_status(const appshell::AppHandle& app) {
  ensure_search_index_started(app);
  return status_copy(init_search_index_state());
}

}  // namespace files
