#include "app/session_end.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

#include "base/thread.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"

namespace app {
namespace {

struct Listener {
  std::mutex mu;
  bool running = false;
  win::DWORD tid = 0;
  std::optional<base::Thread> thread;
  SessionEndPorts ports;  // set before the window exists, read by its procedure
  std::atomic<bool> quit_done{false};
};

// Never destroyed: the window procedure may still run while the process exits.
Listener& listener() {
  static Listener* l = new Listener;
  return *l;
}

win::LRESULT session_end_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  // Agreeing asks nothing of the user: the program has nothing unsaved to keep the session for.
  if (message == win::WM_QUERYENDSESSION) return win::TRUE;
  if (message == win::WM_ENDSESSION) {
    Listener& l = listener();
    // FALSE: another program kept the session, this one goes on.
    if (wparam && !l.quit_done.exchange(true)) {
      if (l.ports.quit) l.ports.quit();
      if (l.ports.exit) l.ports.exit();
    }
    return 0;
  }
  return win::DefWindowProcW(hwnd, message, wparam, lparam);
}

void listen(std::promise<base::Result<win::DWORD>>& started) {
  win::MSG msg{};
  win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
  const win::HMODULE module = win::GetModuleHandleW(nullptr);
  win::WNDCLASSW wc;
  wc.lpfnWndProc = session_end_proc;
  wc.hInstance = module;
  wc.lpszClassName = kSessionEndClass;
  (void)win::RegisterClassW(&wc);
  // Top-level, never shown: the session's messages reach top-level windows only.
  const win::HWND window = win::CreateWindowExW(static_cast<win::DWORD>(win::WS_EX_TOOLWINDOW), kSessionEndClass, u"",
                                                static_cast<win::DWORD>(win::WS_POPUP), 0, 0, 1, 1, nullptr, nullptr,
                                                module, nullptr);
  if (!window) {
    started.set_value(base::err("会话结束监听窗口创建失败"));
    return;
  }
  started.set_value(win::GetCurrentThreadId());
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) win::DispatchMessageW(&msg);
  win::DestroyWindow(window);
}

}  // namespace

base::Status start_session_end_listener(SessionEndPorts ports) {
  Listener& l = listener();
  std::lock_guard lock(l.mu);
  if (l.running) return base::ok();
  l.ports = std::move(ports);
  l.quit_done.store(false);
  std::promise<base::Result<win::DWORD>> started;
  std::future<base::Result<win::DWORD>> answer = started.get_future();
  base::Result<base::Thread> thread = base::spawn_thread([&started] { listen(started); }, 0, "session-end");
  if (!thread) return base::err(std::move(thread).error());
  base::Result<win::DWORD> tid = answer.get();
  if (!tid) {
    (void)thread->join();
    return base::err(std::move(tid).error());
  }
  l.tid = *tid;
  l.thread = std::move(*thread);
  l.running = true;
  return base::ok();
}

void stop_session_end_listener() {
  Listener& l = listener();
  std::optional<base::Thread> thread;
  win::DWORD tid = 0;
  {
    std::lock_guard lock(l.mu);
    if (!l.running) return;
    l.running = false;
    tid = l.tid;
    thread = std::move(l.thread);
  }
  win::PostThreadMessageW(tid, win::WM_QUIT, 0, 0);
  if (thread) (void)thread->join();
}

}  // namespace app
