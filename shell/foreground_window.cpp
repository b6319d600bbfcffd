/*
 * Reads what a window covers, answers whether another program's foreground window fills a given
 * monitor, and passes foreground changes and moves to named listeners. The test and the watch are
 * independent: the first takes a snapshot on request, the second only says that something changed.
 * The watch state sits behind one lock, which is never held while listeners run or hooks are
 * installed or removed. Hooks are out of context, so the thread that installs them must run a
 * message loop and must also be the one that removes them.
 */
#include "shell/foreground_window.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "platform/appshell/window.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "platform/win/window_class.h"
#include "shell/window_calls.h"

namespace shell {

namespace {

// Falls back to the window itself, so comparisons and class lookups have a handle to work with
// when GetAncestor gives none.
win::HWND ancestor(win::HWND w, win::UINT kind) {
  win::HWND a = win::GetAncestor(w, kind);
  return a ? a : w;
}

std::optional<win::RECT> monitor_rect_of(win::HWND w) {
  if (!w) return std::nullopt;
  win::HMONITOR monitor = win::MonitorFromWindow(w, win::MONITOR_DEFAULTTONEAREST);
  win::MONITORINFO info{};
  // GetMonitorInfoW fails unless cbSize is filled in first.
  info.cbSize = sizeof info;
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return info.rcMonitor;
}

// The two hooks are stored together and cleared together, so both are set or both are null.
// Listeners are called in the order they were added.
struct Watch {
  win::HWINEVENTHOOK foreground_hook = nullptr;
  win::HWINEVENTHOOK location_hook = nullptr;
  std::vector<std::pair<std::string, ForegroundListener>> listeners;
};

base::Guarded<Watch>& watch() {
  static base::Guarded<Watch> w;
  return w;
}

// Because the round runs over a copy, a listener may call watch_foreground without deadlock, and
// one that is replaced or cleared during the round still receives this event.
void tell_listeners(std::optional<win::HWND> window) {
  std::vector<std::pair<std::string, ForegroundListener>> listeners;
  if (auto held = watch().lock()) listeners = (*held)->listeners;  // called without the lock: they may post or move
  for (const auto& [name, listener] : listeners) listener(window);
}

}  // namespace

base::Result<std::optional<WindowCover>> read_window_cover(win::HWND window, win::HWND reference) {
  WindowCover cover;
  // For a plain top-level window all three handles are the same and its class is listed three
  // times; that does no harm, as cover_of only asks whether any entry is a shell class.
  for (win::HWND w : {window, ancestor(window, win::GA_ROOT), ancestor(window, win::GA_ROOTOWNER)}) {
    std::u16string name = win::window_class_name(w);  // empty when unreadable
    if (!name.empty()) cover.classes.push_back(std::move(name));
  }
  // The error text is taken straight away, before another Windows call can replace the last error.
  if (!win::GetWindowRect(window, &cover.rect)) return base::err(win::text::last_windows_error_text());
  cover.maximized = win::IsZoomed(window);
  // Any one bit of the two styles is enough, and WS_CAPTION includes WS_BORDER, so a window with
  // only a thin border counts as framed.
  cover.framed = (win::GetWindowLongW(window, win::GWL_STYLE) & (win::WS_CAPTION | win::WS_THICKFRAME)) != 0;
  win::HMONITOR monitor = win::MonitorFromWindow(window, win::MONITOR_DEFAULTTONEAREST);
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return std::optional<WindowCover>{};
  cover.monitor = info.rcMonitor;
  cover.work = info.rcWork;
  // Without a reference the field stays empty and cover_of skips the monitor comparison. An
  // unreadable reference monitor must not look like that case, so it gives no cover at all.
  if (reference) {
    cover.reference_monitor = monitor_rect_of(reference);
    if (!cover.reference_monitor) return std::optional<WindowCover>{};
  }
  return std::optional<WindowCover>{std::move(cover)};
}

// A child control matches through its root. An owned dialog is its own root, so it matches its
// main window only through the root owner.
bool same_foreground_family(win::HWND w, win::HWND foreground) {
  return w == foreground || ancestor(w, win::GA_ROOT) == ancestor(foreground, win::GA_ROOT) ||
         ancestor(w, win::GA_ROOTOWNER) == ancestor(foreground, win::GA_ROOTOWNER);
}

base::Result<bool> is_foreground_app_maximized_or_fullscreen(const appshell::AppHandle& app, std::string_view label) {
  std::optional<appshell::Window> reference = appshell::get_window(app, label);
  if (!reference) return base::err(std::string(label) + " window is not available");
  base::Result<win::HWND> own = window_hwnd(*reference);
  if (!own) return base::err(std::move(own).error());

  const win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return false;
  const win::HWND root = ancestor(foreground, win::GA_ROOT);
  // Stays 0 if the window vanishes before the query, which can't equal this process's id.
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(root, &pid);
  if (pid == win::GetCurrentProcessId()) return false;
  if (root == ancestor(*own, win::GA_ROOT)) return false;
  if (!win::IsWindowVisible(root) || win::IsIconic(root)) return false;
  if (root == win::GetShellWindow()) return false;

  base::Result<std::optional<WindowCover>> cover = read_window_cover(root, *own);
  if (!cover) return base::err(std::move(cover).error());
  // An unreadable monitor counts as "not filled", while an unreadable rectangle was already
  // returned as an error above.
  return *cover && fills_monitor(cover_of(**cover));
}

base::Status watch_foreground(std::string_view name, ForegroundListener listener) {
  if (auto held = watch().lock()) {
    auto& listeners = (*held)->listeners;
    // A replaced listener moves to the end of the calling order. It is registered before the hooks
    // are tried, so it stays registered if they fail, and the next call tries both again.
    std::erase_if(listeners, [&](const auto& l) { return l.first == name; });
    listeners.emplace_back(std::string(name), std::move(listener));
    if ((*held)->foreground_hook && (*held)->location_hook) return base::ok();
  }
  // Equal minimum and maximum limit the hook to this one event; the zero process and thread ids
  // take it from every process on the desktop.
  win::HWINEVENTHOOK foreground = win::SetWinEventHook(win::EVENT_SYSTEM_FOREGROUND, win::EVENT_SYSTEM_FOREGROUND,
                                                       nullptr, foreground_event_proc, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!foreground) return base::err(kForegroundHookFailed);
  win::HWINEVENTHOOK location =
      win::SetWinEventHook(win::EVENT_OBJECT_LOCATIONCHANGE, win::EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                           foreground_event_proc, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (!location) {
    // Dropping the first hook keeps the pair both-or-neither; a lone one would never be stored and
    // could not be removed later.
    win::UnhookWinEvent(foreground);
    return base::err(kLocationHookFailed);
  }
  if (auto held = watch().lock()) {
    (*held)->foreground_hook = foreground;
    (*held)->location_hook = location;
  }
  return base::ok();
}

void stop_watching_foreground() {
  std::array<win::HWINEVENTHOOK, 2> hooks{};
  if (auto held = watch().lock()) {
    // Taking the handles out under the lock makes a second stop do nothing and lets a later
    // watch_foreground install new hooks.
    hooks = {std::exchange((*held)->foreground_hook, nullptr), std::exchange((*held)->location_hook, nullptr)};
    (*held)->listeners.clear();
  }
  for (win::HWINEVENTHOOK hook : hooks)
    if (hook) win::UnhookWinEvent(hook);
}

void foreground_event_proc(win::HWINEVENTHOOK, win::DWORD event, win::HWND window, win::LONG object, win::LONG child,
                           win::DWORD, win::DWORD) {
  if (event == win::EVENT_SYSTEM_FOREGROUND) {
    tell_listeners(window ? std::optional<win::HWND>(window) : std::nullopt);
    return;
  }
  if (event != win::EVENT_OBJECT_LOCATIONCHANGE) return;
  // Everything but window-level moves of the foreground family is rejected before any work.
  if (!window || object != win::OBJID_WINDOW || child != win::CHILDID_SELF) return;
  // The foreground is read afresh, since it may have changed after the event was raised. With
  // nothing in front, even a background window's move tells the listeners so.
  win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) {
    tell_listeners(std::nullopt);
    return;
  }
  // The window passed on is the one that moved, perhaps an owned dialog, so a listener that needs
  // the foreground window itself must ask for it.
  if (same_foreground_family(window, foreground)) tell_listeners(window);
}

}  // namespace shell
