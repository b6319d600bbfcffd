/*
 * Folds bursts of Desktop changes into single events. start_desktop_watcher collects the folders
 * and starts a detached thread; there the change watcher's sink feeds a channel, and
 * desktop_watcher_loop reads it with a timeout. A change only sets a flag, and the event goes out
 * when a timeout finds that flag set. The loop reaches the watcher, the windows and the
 * diagnostics through its ports alone.
 */
#include "files/desktop_watcher.h"

#include <cstdio>

#include "app/records/events.h"
#include "base/channel.h"
#include "base/thread.h"
#include "files/listing.h"
#include "platform/appshell/app.h"
#include "platform/win/win_text.h"

namespace files {

using win::text::ascii_iequal;

std::vector<std::string> desktop_watch_folders(const std::string& user_desktop,
                                               const std::optional<std::string>& public_desktop) {
  std::vector<std::string> out{user_desktop};
  if (public_desktop) {
    const std::string& shared = *public_desktop;
    bool listed = false;
    // When both Desktops are one folder, say D:\Desk and d:\desk, it is listed once and so not
    // watched twice.
    for (const std::string& f : out) listed |= ascii_iequal(f, shared);
    if (!listed) out.push_back(shared);
  }
  return out;
}

void desktop_watcher_loop(const DesktopWatcherPorts& ports, const std::vector<std::string>& folders) {
  auto [tx, rx] = base::channel<ChangeResult>(ports.clock);
  base::Result<FolderWatch> watcher = ports.create_watcher([tx = tx](ChangeResult r) mutable { (void)tx.send(std::move(r)); });
  tx.close();  // the watcher's sink holds the only sending side
  if (!watcher) {
    ports.print("[desktop_watcher] 创建 watcher 失败: " + watcher.error());
    return;
  }
  std::size_t watched = 0;
  for (const std::string& folder : folders) {
    if (base::Status s = watcher->watch(folder, false); s) {
      ++watched;
    } else {
      ports.print("[desktop_watcher] 监听桌面 " + folder + " 失败: " + s.error());
    }
  }
  // With no folder watched no change could arrive, so the thread ends instead of waking for
  // nothing.
  if (watched == 0) return;
  bool pending = false;
  for (;;) {
    // Each message starts the wait afresh: changes at 0, 200 and 400 ms give one event at about
    // 900 ms.
    base::Result<ChangeResult> message = rx.recv_timeout(kDesktopQuietPeriod);
    if (message) {
      if (*message) {
        pending = true;
      } else {
        ports.print("[desktop_watcher] 监听错误: " + message->error());
      }
      continue;
    }
    if (message.error() != base::kChannelTimedOut) return;  // the channel closed
    if (pending) {
      ports.emit_changed();
      pending = false;
    }
  }
}

base::Status start_desktop_watcher(const appshell::AppHandle& app) {
  std::optional<std::string> desktop = user_desktop_folder();
  if (!desktop) return base::ok();
  DesktopWatcherPorts ports;
  ports.create_watcher = create_change_watcher;
  ports.emit_changed = [app] { (void)appshell::emit_event(app, records::event<records::EventId::desktop_files_changed>()); };
  ports.print = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // The ports and folders are copied into the thread's function because the thread outlives this
  // call.
  base::Result<base::Thread> thread = base::spawn_thread(
      [ports, folders = desktop_watch_folders(*desktop, public_desktop_folder())] { desktop_watcher_loop(ports, folders); });
  if (!thread) return base::err(thread.error());
  thread->detach();
  return base::ok();
}

}  // namespace files
