// A fake change watcher and a manual clock for the watcher loops: the test sends changes into the
// sink the loop gave the watcher and moves virtual time, and sees what the loop watched, emitted and
// printed.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "files/change_watcher.h"

namespace files_test {

struct FakeWatcher {
  std::mutex mu;
  files::ChangeSink sink;
  std::vector<std::string> calls;       // "watch <path>", "unwatch <path>"
  std::set<std::string> refuse_watch;   // paths whose watch fails
  std::set<std::string> refuse_unwatch;
  bool refuse_create = false;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> emitted;  // the keys of each emission (empty for the Desktop's)

  files::ChangeWatcherFactory factory() {
    return [this](files::ChangeSink s) -> base::Result<files::FolderWatch> {
      std::lock_guard lock(mu);
      if (refuse_create) return base::err("no watcher here");
      sink = std::move(s);
      files::FolderWatch w;
      w.watch = [this](const std::string& path, bool) -> base::Status {
        std::lock_guard lock(mu);
        calls.push_back("watch " + path);
        if (refuse_watch.count(path)) return base::err("refused");
        return base::ok();
      };
      w.unwatch = [this](const std::string& path) -> base::Status {
        std::lock_guard lock(mu);
        calls.push_back("unwatch " + path);
        if (refuse_unwatch.count(path)) return base::err("refused");
        return base::ok();
      };
      return w;
    };
  }
  void print(const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  }
  void emit(std::vector<std::string> keys) {
    std::lock_guard lock(mu);
    emitted.push_back(std::move(keys));
  }
  void change(std::vector<std::string> paths, files::ChangeKind kind = files::ChangeKind::create) {
    files::ChangeSink s;
    {
      std::lock_guard lock(mu);
      s = sink;
    }
    s(files::ChangeEvent{kind, std::move(paths)});
  }
  void error(const std::string& text) {
    files::ChangeSink s;
    {
      std::lock_guard lock(mu);
      s = sink;
    }
    s(base::err(text));
  }
  std::size_t emissions() {
    std::lock_guard lock(mu);
    return emitted.size();
  }
};

// Virtual time for a loop running on its own thread: each step waits until the loop is back in its
// timed wait, so what it did is visible and the next advance is measured from there.
struct LoopClock {
  base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  std::uint64_t waits = 0;

  void loop_waiting() { clock.wait_for_waits_begun(++waits); }
  // Time passes within the loop's current wait.
  void pass_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
  // Time passes beyond it: the loop's wait ends, it acts and waits again.
  void time_out_after_ms(int ms) {
    pass_ms(ms);
    loop_waiting();
  }
  // After a message the loop has handled it and waits again.
  void delivered() { loop_waiting(); }
};

}  // namespace files_test
