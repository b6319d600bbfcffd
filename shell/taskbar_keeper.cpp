/*
 * Runs two threads that share one Keeper: a listener that only notes what happened, and a worker
 * that acts on it. The listener's window procedure and event hook set flags or queue window
 * handles under the mutex and signal the condition variable. The worker takes that state out,
 * releases the mutex, hides the taskbars again if needed and calls the program's callbacks. The
 * mutex must stay free during those calls, because rehide_new_taskbars locks it too. Starting
 * waits until the listener has its window and hook; stopping signals both threads and joins them.
 */
#include "shell/taskbar_keeper.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"
#include "shell/recovery_session.h"
#include "shell/system_state_guard.h"

namespace shell {

namespace {

// New windows the hook saw; the worker looks at their classes. More than this between two looks and
// the worker just checks the taskbar.
constexpr std::size_t kCreatedBacklog = 256;

// `mu` guards every field except the atomic message number. The callbacks are copied out under it
// and called after it is released.
struct Keeper {
  std::mutex mu;
  std::condition_variable cv;
  bool broadcast = false;  // Explorer announced a new taskbar, or the backlog overflowed
  bool announced = false;  // Explorer announced a new taskbar
  bool display = false;    // the displays changed
  bool stopping = false;
  std::vector<win::HWND> created;
  bool running = false;
  // Where stop_taskbar_keeper posts WM_QUIT; meaningful only while `running` is true.
  win::DWORD listener_tid = 0;
  std::optional<base::Thread> listener, worker;
  std::function<void(const TaskbarVisibilityState&)> rehidden;
  std::function<void()> explorer_started;
  std::function<void()> display_changed;
  // The "TaskbarCreated" message, read by the window procedure without the lock.
  std::atomic<win::UINT> taskbar_created{0};
};

// Never destroyed: the hook procedure and the window procedure may still run while the process exits.
Keeper& keeper() {
  static Keeper* k = new Keeper;
  return *k;
}

void wake(bool broadcast, win::HWND window) {
  Keeper& k = keeper();
  {
    std::lock_guard lock(k.mu);
    // Kept apart from `broadcast`, which an overflow also sets: an overflow should cause a look at
    // the taskbar but not a report that Explorer started.
    k.announced = k.announced || broadcast;
    // With 256 handles waiting, the next one is dropped and the flag set instead, so the queue
    // stays bounded and the worker checks the taskbar without reading that window's class.
    if (broadcast || k.created.size() >= kCreatedBacklog) {
      k.broadcast = true;
    } else {
      k.created.push_back(window);
    }
  }
  k.cv.notify_one();
}

// Copies the window and hands it over; the class is read on the worker.
void on_object_created(win::HWINEVENTHOOK, win::DWORD, win::HWND window, win::LONG object, win::LONG, win::DWORD,
                       win::DWORD) {
  // Objects inside a window raise this event too, so only the window itself counts. While nothing
  // is kept hidden, the worker is not woken at all.
  if (!window || object != win::OBJID_WINDOW || !taskbar_kept_hidden()) return;
  wake(false, window);
}


win::LRESULT keeper_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  const win::UINT created = keeper().taskbar_created.load();
  // Zero means the message is not registered yet; without the test, WM_NULL, which is also 0,
  // would pass for the broadcast.
  if (created != 0 && message == created) {
    wake(true, nullptr);  // also when nothing is kept hidden: the program applies what Explorer lacked
    return 0;
  }
  if (message == win::WM_DISPLAYCHANGE) {
    {
      std::lock_guard lock(keeper().mu);
      keeper().display = true;
    }
    keeper().cv.notify_one();
    return 0;
  }
  return win::DefWindowProcW(hwnd, message, wparam, lparam);
}

bool is_taskbar_class(win::HWND window) {
  const std::u16string cls = win::window_class_name(window);
  return cls == u"Shell_TrayWnd" || cls == u"Shell_SecondaryTrayWnd";
}

// Owns the window that hears the broadcast and the hook; pumps until WM_QUIT.
void listen(std::promise<base::Result<win::DWORD>>& started) {
  win::MSG msg{};
  // Makes the system create this thread's message queue, so that a WM_QUIT posted to the thread
  // has somewhere to go.
  win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
  // Stored before the window exists, so the procedure knows the message from its first call.
  keeper().taskbar_created.store(win::RegisterWindowMessageW(u"TaskbarCreated"));
  const win::HMODULE module = win::GetModuleHandleW(nullptr);
  win::WNDCLASSW wc;
  wc.lpfnWndProc = keeper_proc;
  wc.hInstance = module;
  wc.lpszClassName = kTaskbarKeeperClass;
  (void)win::RegisterClassW(&wc);
  // Top-level, never shown: the broadcast reaches top-level windows only.
  const win::HWND window = win::CreateWindowExW(static_cast<win::DWORD>(win::WS_EX_TOOLWINDOW), kTaskbarKeeperClass, u"",
                                                static_cast<win::DWORD>(win::WS_POPUP), 0, 0, 1, 1, nullptr, nullptr,
                                                module, nullptr);
  if (!window) {
    started.set_value(base::err("任务栏重建监听窗口创建失败"));
    return;
  }
  // Out-of-context events arrive through this thread's message loop, so the callback runs here and
  // not inside Explorer.
  const win::HWINEVENTHOOK hook =
      win::SetWinEventHook(win::EVENT_OBJECT_CREATE, win::EVENT_OBJECT_CREATE, nullptr, on_object_created, 0, 0,
                           win::WINEVENT_OUTOFCONTEXT | win::WINEVENT_SKIPOWNPROCESS);
  if (!hook) {
    win::DestroyWindow(window);
    started.set_value(base::err("任务栏窗口创建监听启动失败"));
    return;
  }
  // Sent only once window and hook both exist; the waiting start call needs the thread id to end
  // the loop later.
  started.set_value(win::GetCurrentThreadId());
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) win::DispatchMessageW(&msg);
  // A hook and a window must be removed by the thread that made them, so this cannot move to the
  // stop function.
  win::UnhookWinEvent(hook);
  win::DestroyWindow(window);
}

void work() {
  Keeper& k = keeper();
  std::unique_lock lock(k.mu);
  for (;;) {
    k.cv.wait(lock, [&] { return k.stopping || k.broadcast || k.display || !k.created.empty(); });
    // Stopping wins over work still pending, which is dropped.
    if (k.stopping) return;
    // A display change is handled alone. Handles and broadcasts that came with it stay in place,
    // so the next wait returns at once and deals with them.
    if (std::exchange(k.display, false)) {
      std::function<void()> changed = k.display_changed;
      lock.unlock();
      (void)rehide_new_taskbars();
      if (changed) changed();
      lock.lock();
      continue;
    }
    bool taskbar_made = std::exchange(k.broadcast, false);
    const bool announced = std::exchange(k.announced, false);
    std::vector<win::HWND> created = std::move(k.created);
    // A moved-from vector has no promised content, and the wait condition depends on this one
    // being empty.
    k.created.clear();
    std::function<void()> started = announced ? k.explorer_started : nullptr;
    lock.unlock();
    // After a broadcast the classes are not read, since the taskbar is checked anyway.
    taskbar_made = taskbar_made || std::any_of(created.begin(), created.end(), is_taskbar_class);
    if (taskbar_made) (void)rehide_new_taskbars();
    if (started) started();
    lock.lock();
    if (!taskbar_made) continue;
    // Only a stop ends this wait early. New windows arriving within the 300 ms stay queued and are
    // handled in the next round, after the second look.
    if (k.cv.wait_for(lock, kTaskbarKeeperSettle, [&] { return k.stopping; })) return;
    lock.unlock();
    (void)rehide_new_taskbars();
    lock.lock();
  }
}

}  // namespace

// Must be called without the keeper's mutex, which it locks itself to copy the callback. The
// result is false when there was nothing to hide and an error when the guarded hide failed.
base::Result<bool> rehide_new_taskbars() {
  if (!taskbar_kept_hidden()) return false;
  const win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (!primary) return false;  // Explorer is still starting; its broadcast comes once it is done
  const std::vector<win::HWND> windows = find_secondary_taskbars(primary);
  // One window without the hidden look is enough to hide again; if all have it, the callback stays
  // silent.
  if (std::all_of(windows.begin(), windows.end(), is_taskbar_window_hidden_look)) return false;
  base::Result<TaskbarVisibilityState> hidden = set_taskbar_visible_guarded(false);
  if (!hidden) return base::err(std::move(hidden).error());
  std::function<void(const TaskbarVisibilityState&)> rehidden;
  {
    Keeper& k = keeper();
    std::lock_guard lock(k.mu);
    rehidden = k.rehidden;
  }
  if (rehidden) rehidden(*hidden);
  return true;
}

base::Status start_taskbar_keeper(TaskbarKeeperPorts ports) {
  Keeper& k = keeper();
  // Held until the start is complete, so a second caller waits and then finds it running, and the
  // worker cannot enter its loop before the fields are set.
  std::lock_guard lock(k.mu);
  if (k.running) return base::ok();
  // A stopped keeper leaves its flags and queue behind, and `stopping` left true would end the new
  // worker at once.
  k.stopping = false;
  k.broadcast = false;
  k.announced = false;
  k.created.clear();
  k.rehidden = std::move(ports.rehidden);
  k.explorer_started = std::move(ports.explorer_started);
  k.display_changed = std::move(ports.display_changed);
  k.display = false;
  std::promise<base::Result<win::DWORD>> started;
  std::future<base::Result<win::DWORD>> answer = started.get_future();
  base::Result<base::Thread> listener = base::spawn_thread([&started] { listen(started); }, 0, "taskbar-keeper");
  if (!listener) return base::err(std::move(listener).error());
  // The listener borrows `started` from this stack frame, so its answer has to arrive before the
  // function may return.
  base::Result<win::DWORD> tid = answer.get();
  // Here the listener has already left its function without entering the message loop, so joining
  // needs no WM_QUIT.
  if (!tid) {
    (void)listener->join();
    return base::err(std::move(tid).error());
  }
  base::Result<base::Thread> worker = base::spawn_thread([] { work(); }, 0, "taskbar-rehide");
  if (!worker) {
    win::PostThreadMessageW(*tid, win::WM_QUIT, 0, 0);
    (void)listener->join();
    return base::err(std::move(worker).error());
  }
  k.listener_tid = *tid;
  k.listener = std::move(*listener);
  k.worker = std::move(*worker);
  k.running = true;
  return base::ok();
}

void stop_taskbar_keeper() {
  Keeper& k = keeper();
  std::optional<base::Thread> listener, worker;
  win::DWORD tid = 0;
  {
    std::lock_guard lock(k.mu);
    if (!k.running) return;
    k.running = false;
    k.stopping = true;
    tid = k.listener_tid;
    // The threads are moved out and joined after the lock is released, because both take the mutex
    // and a join under it could wait forever. A callback still running is waited for, so callbacks
    // must not call this function.
    listener = std::move(k.listener);
    worker = std::move(k.worker);
  }
  k.cv.notify_all();
  win::PostThreadMessageW(tid, win::WM_QUIT, 0, 0);
  if (listener) (void)listener->join();
  if (worker) (void)worker->join();
}

}  // namespace shell
