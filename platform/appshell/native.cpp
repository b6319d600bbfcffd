/*
 * Carries out the shell's window, tray, menu, picker and registry work through Win32 calls.
 * prepare has to run first, on the UI thread: it records the shell and the thread, registers the
 * window class and makes the window that wake posts to. After that next_message pulls messages,
 * and CALLBACK_proc turns them into posted closures, tray events or window events delivered by
 * label. The tray and the shell live in file-level globals, while each window's last theme and DPI
 * are stored by create_window, compared and updated by CALLBACK_proc and dropped by
 * destroy_window, under one mutex per map.
 */
#include "platform/appshell/native.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "base/text.h"
#include "platform/win/advapi32.h"
#include "platform/win/comdlg32.h"
#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"

namespace appshell::native {

namespace {

// Numbers from WM_APP up are left to applications, so these two do not collide with the system's
// own window messages.
constexpr win::UINT kWake = win::WM_APP + 0x51;
constexpr win::UINT kTrayMessage = win::WM_APP + 0x52;
constexpr const char16_t* kWindowClass = u"OrvelaneWebView";
constexpr const char16_t* kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::weak_ptr<Shell> g_shell;  // the one shell of this process: window procedures find it here
// Atomic so that wake can read it from another thread than the one prepare runs on. Zero means
// there is no thread to post to yet.
std::atomic<win::DWORD> g_ui_thread{0};
// Made by the first add_tray_icon. It receives the icon's messages and owns menus that are opened
// without a window of their own.
win::HWND g_tray_host = nullptr;
win::HICON g_tray_icon = nullptr;
std::u16string g_tray_tip;      // of the icon added, for adding it again
bool g_tray_added = false;  // asked for: a new Explorer's broadcast adds it (again)
win::UINT g_taskbar_created = 0;  // Explorer's broadcast once its taskbar is (re)created
// Wake-ups go to a window rather than to the thread: modal loops (a popup menu, COM's wait) dispatch
// window messages, so closures posted meanwhile still run.
std::atomic<win::HWND> g_wake_window{nullptr};

win::HWND h(std::uintptr_t v) { return reinterpret_cast<win::HWND>(v); }

// The colour mode each window last reported, so a settings change tells a window only of a real change.
std::mutex g_theme_mu;
std::map<std::uintptr_t, Theme> g_themes;  // by window handle, from its creation on
// The scale (in DPI) each window's size was last laid out for, by handle, from its creation on.
std::mutex g_dpi_mu;
std::map<std::uintptr_t, win::UINT> g_dpis;

std::u16string wide(const std::string& s) { return base::utf8_to_utf16_lossy(s); }

// Returns a copy of the label, so the caller holds no lock while it delivers events. The wake
// window, the tray host and a window still inside CreateWindowExW have no entry and give nullopt.
std::optional<std::string> label_of(Shell& shell, win::HWND hwnd) {
  std::lock_guard lock(shell.win_mu);
  for (const auto& [label, w] : shell.windows) {
    if (w.hwnd == reinterpret_cast<std::uintptr_t>(hwnd)) return label;
  }
  return std::nullopt;
}

// The session's word on whether a window shows, kept for the shell's own records (shell-info.json):
// windows are also shown and hidden by direct calls on their handles.
void note_visibility(Shell& shell, const std::string& label, bool visible) {
  // Carries the outcome out of the locked block, so the record is written without win_mu held and
  // only when the flag really flipped.
  bool changed = false;
  {
    std::lock_guard lock(shell.win_mu);
    auto it = shell.windows.find(label);
    if (it != shell.windows.end() && it->second.visible != visible) {
      it->second.visible = visible;
      changed = true;
    }
  }
  if (changed) write_shell_info(shell);
}

base::Status last_error(const char* what);

base::Status notify_tray_icon() {
  win::NOTIFYICONDATAW data;
  data.hWnd = g_tray_host;
  data.uID = 1;
  data.uFlags = win::NIF_MESSAGE | win::NIF_TIP | win::NIF_ICON;
  data.hIcon = g_tray_icon;
  data.uCallbackMessage = kTrayMessage;
  // The copy has no bound of its own: it relies on add_tray_icon having cut the tip to 127 units,
  // one short of the 128 that szTip holds.
  std::copy(g_tray_tip.begin(), g_tray_tip.end(), data.szTip);
  if (!win::Shell_NotifyIconW(win::NIM_ADD, &data)) return last_error("Shell_NotifyIconW");
  return base::ok();
}

// The tray's menu as it is now (texts changed since the icon was built included), then the choice.
void show_tray_menu(Shell& shell) {
  // The items are copied so that plugin_mu is free while the menu is open. track_menu runs a modal
  // loop that still dispatches messages, and a closure run from it that wants the lock would
  // otherwise wait forever.
  std::vector<MenuItem> items;
  {
    std::lock_guard lock(shell.plugin_mu);
    if (shell.tray) items = shell.tray->menu;
  }
  if (items.empty()) return;
  auto chosen = track_menu(0, items);
  // The outer test catches a menu that failed, the inner one a menu closed without a choice.
  if (!chosen || !*chosen) return;
  std::function<void(const AppHandle&, std::string_view)> handler;
  {
    // The handler is looked up only now because the tray may have been changed or removed while
    // the menu was open. It is called after the lock is released.
    std::lock_guard lock(shell.plugin_mu);
    if (shell.tray) handler = shell.tray->on_menu_event;
  }
  if (handler) handler(shell.handle(), **chosen);
}

void tray_event(Shell& shell, win::LPARAM lparam) {
  // The mouse message sits in the low word; for icons of version 4 the high word carries the
  // icon's id.
  const auto event = static_cast<win::UINT>(lparam & 0xFFFF);
  // Windows reports the context-menu request as WM_CONTEXTMENU to icons of version 4, and as the
  // right button going up to older ones.
  if (event == win::WM_CONTEXTMENU) {
    show_tray_menu(shell);
    return;
  }
  TrayIconEvent ev;
  // The last field is false for a press and true for a release. Messages outside this list end
  // here and reach no handler.
  switch (event) {
    case win::WM_LBUTTONDOWN: ev = {TrayIconEvent::Kind::Click, MouseButton::Left, false}; break;
    case win::WM_LBUTTONUP: ev = {TrayIconEvent::Kind::Click, MouseButton::Left, true}; break;
    case win::WM_RBUTTONDOWN: ev = {TrayIconEvent::Kind::Click, MouseButton::Right, false}; break;
    case win::WM_RBUTTONUP: ev = {TrayIconEvent::Kind::Click, MouseButton::Right, true}; break;
    case win::WM_MBUTTONUP: ev = {TrayIconEvent::Kind::Click, MouseButton::Middle, true}; break;
    case win::WM_LBUTTONDBLCLK: ev = {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, true}; break;
    case win::WM_MOUSEMOVE: ev = {TrayIconEvent::Kind::Move, MouseButton::Left, false}; break;
    default: return;
  }
  std::function<void(const AppHandle&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(shell.plugin_mu);
    if (shell.tray) handler = shell.tray->on_icon_event;
  }
  if (handler) handler(shell.handle(), ev);
  // The handler runs before the menu opens, and show_tray_menu reads the items afresh, so a menu
  // changed by the handler already shows its new state.
  if (event == win::WM_RBUTTONUP) show_tray_menu(shell);
}

// Serves page windows, the tray host and the wake window alike. Cases that return 0 keep the
// message from DefWindowProcW; cases that break deliver their event and still get the default
// handling.
win::LRESULT CALLBACK_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  // The weak pointer is locked for each message, which keeps the shell alive until the message is
  // handled. Once the shell is gone, windows get default handling only.
  auto shell = g_shell.lock();
  if (!shell) return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  // One wake-up runs one closure, which is why prepare posts as many wake-ups as it finds closures
  // waiting.
  if (msg == kWake && hwnd == g_wake_window) {
    (void)run_next_posted(*shell);
    return 0;
  }
  if (msg == kTrayMessage) {
    tray_event(*shell, lparam);
    return 0;
  }
  // The test for zero matters: had the registration failed, the id would be 0, which is WM_NULL, a
  // message track_menu posts to this very window.
  if (g_taskbar_created && msg == g_taskbar_created && hwnd == g_tray_host) {
    // A new Explorer knows none of the icons the old one showed.
    if (g_tray_added) (void)notify_tray_icon();
    return 0;
  }
  auto label = label_of(*shell, hwnd);
  if (!label) return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  WindowEvent ev;
  switch (msg) {
    // Returning 0 is essential, since DefWindowProcW answers WM_CLOSE by destroying the window at
    // once. Here the shell's own close decides.
    case win::WM_CLOSE:
      (void)close(Window{shell->handle(), *label});
      return 0;
    case win::WM_SIZE: {
      // Asks for the outer size, frame included, because lparam carries only the size of the
      // client area.
      auto size = window_size(reinterpret_cast<std::uintptr_t>(hwnd));
      if (!size) break;
      ev.kind = WindowEventKind::Resized;
      ev.size = *size;
      deliver_window_event(*shell, *label, ev);
      break;
    }
    case win::WM_MOVE: {
      // As with the size, this is the outer corner, while lparam holds the client area's origin.
      auto pos = window_position(reinterpret_cast<std::uintptr_t>(hwnd));
      if (!pos) break;
      ev.kind = WindowEventKind::Moved;
      ev.position = *pos;
      deliver_window_event(*shell, *label, ev);
      break;
    }
    case win::WM_SETFOCUS:
      ev.kind = WindowEventKind::Focused;
      deliver_window_event(*shell, *label, ev);
      break;
    case win::WM_KILLFOCUS:
      ev.kind = WindowEventKind::Blurred;
      deliver_window_event(*shell, *label, ev);
      break;
    // Must go on to DefWindowProcW, which derives WM_SIZE and WM_MOVE from this message. Without
    // that, the Resized and Moved cases above would not be reached.
    case win::WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const win::WINDOWPOS*>(lparam);
      if (pos && (pos->flags & (win::SWP_SHOWWINDOW | win::SWP_HIDEWINDOW)))
        note_visibility(*shell, *label, (pos->flags & win::SWP_SHOWWINDOW) != 0);
      break;
    }
    case win::WM_DPICHANGED: {
      // The window's monitor changed scale: take the place Windows suggests, as a web view does, and
      // the size the window has now at the new scale. Windows sized its suggestion from the window as
      // it found it, which after changes faster than this thread took them is a size never taken.
      const win::UINT dpi = static_cast<win::UINT>(wparam & 0xFFFF);
      // Stays 0 when the window has no recorded DPI; the size Windows suggests is then used as it
      // is.
      win::UINT was = 0;
      {
        std::lock_guard lock(g_dpi_mu);
        // Swaps in the new DPI while reading the old, so the next change is scaled from this one.
        if (auto it = g_dpis.find(reinterpret_cast<std::uintptr_t>(hwnd)); it != g_dpis.end()) was = std::exchange(it->second, dpi);
      }
      if (const auto* suggested = reinterpret_cast<const win::RECT*>(lparam)) {
        win::RECT now{};
        std::int64_t width = std::int64_t{suggested->right} - suggested->left;
        std::int64_t height = std::int64_t{suggested->bottom} - suggested->top;
        if (was && dpi && win::GetWindowRect(hwnd, &now)) {
          // A window 800 wide going from 96 to 144 DPI becomes 800 * 144 / 96 = 1200. Working in
          // double and rounding once keeps the error under a pixel for each change.
          width = std::llround(static_cast<double>(std::int64_t{now.right} - now.left) * dpi / was);
          height = std::llround(static_cast<double>(std::int64_t{now.bottom} - now.top) * dpi / was);
        }
        win::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, static_cast<int>(width), static_cast<int>(height),
                          win::SWP_NOZORDER | win::SWP_NOACTIVATE);
      }
      ev.kind = WindowEventKind::ScaleFactorChanged;
      // 96 DPI is a scale of 1, so 144 gives 1.5.
      ev.scale_factor = static_cast<double>(wparam & 0xFFFF) / 96.0;
      deliver_window_event(*shell, *label, ev);
      return 0;
    }
    case win::WM_SETTINGCHANGE: {
      // The message's text ("ImmersiveColorSet") does not cross the session, so compare the mode itself.
      const Theme now = system_theme();
      bool changed;
      {
        std::lock_guard lock(g_theme_mu);
        // A window without a record gets one here and reports no change, because there is nothing
        // to compare with. Otherwise the event goes out only when the mode differs from the one
        // stored.
        auto [it, fresh] = g_themes.try_emplace(reinterpret_cast<std::uintptr_t>(hwnd), now);
        changed = !fresh && it->second != now;
        it->second = now;
      }
      if (changed) {
        ev.kind = WindowEventKind::ThemeChanged;
        ev.theme = now;
        deliver_window_event(*shell, *label, ev);
      }
      break;
    }
    default:
      break;
  }
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

// When the monitor cannot be queried the result is a default Monitor, without even the given
// scale.
Monitor to_monitor(win::HMONITOR m, double scale) {
  win::MONITORINFOEXW info;
  // The size tells GetMonitorInfoW that it was handed the larger structure, the one with room for
  // the device name.
  info.cbSize = sizeof info;
  Monitor out;
  if (!win::GetMonitorInfoW(m, reinterpret_cast<win::MONITORINFO*>(&info))) return out;
  out.name = base::utf16_to_utf8_lossy(info.szDevice);
  out.position = {info.rcMonitor.left, info.rcMonitor.top};
  // Position may be negative but size is not: a 1920-wide monitor left of the primary one runs
  // from -1920 to 0, which gives 0 - (-1920) = 1920.
  out.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
              static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  out.work_position = {info.rcWork.left, info.rcWork.top};
  out.work_size = {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                   static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)};
  out.scale_factor = scale;
  return out;
}

// Reads the thread's last error, so it has to be called straight after the call that failed,
// before another API call can overwrite the code.
base::Status last_error(const char* what) {
  return base::err(std::string(what) + " failed, error " + std::to_string(win::GetLastError()));
}

}  // namespace

bool attached() { return win::session_attached(); }

base::Status prepare(Shell& shell) {
  g_shell = shell.self;
  // The thread's message queue exists before its id is handed out for posting.
  win::MSG first;
  win::PeekMessageW(&first, nullptr, 0, 0, win::PM_NOREMOVE);
  g_ui_thread = win::GetCurrentThreadId();
  // Clears what an earlier shell in this process may have set, so add_tray_icon makes its host
  // window and icon anew.
  g_tray_host = nullptr;
  g_tray_icon = nullptr;
  g_tray_tip.clear();
  g_tray_added = false;
  g_wake_window = nullptr;
  // A web-view program's UI thread is a single-threaded apartment for its whole life.
  (void)win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
  win::WNDCLASSW wc;
  wc.lpfnWndProc = CALLBACK_proc;
  wc.lpszClassName = kWindowClass;
  // The class outlives a single prepare within a process, so finding it already registered counts
  // as success.
  if (!win::RegisterClassW(&wc) && win::GetLastError() != win::ERROR_CLASS_ALREADY_EXISTS) {
    return last_error("RegisterClassW");
  }
  // Makes the thread's message queue, so that wake-ups posted from now on go straight into it.
  win::MSG peeked;
  win::PeekMessageW(&peeked, nullptr, 0, 0, win::PM_NOREMOVE);
  // Registering the same name gives the same number in each process, which lets Explorer's
  // broadcast be recognised here.
  g_taskbar_created = win::RegisterWindowMessageW(u"TaskbarCreated");
  // A message-only window is never shown and gets no broadcasts, so TaskbarCreated is awaited at
  // the tray host instead. If creation fails the handle stays null and wake falls back to the
  // thread.
  g_wake_window = win::CreateWindowExW(0, kWindowClass, u"OrvelaneWake", 0, 0, 0, 0, 0, win::HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
  // Closures posted before the loop existed get their wake-up now, in their order.
  std::size_t pending;
  {
    std::lock_guard lock(shell.loop_mu);
    pending = shell.queue.size();
  }
  for (std::size_t i = 0; i < pending; ++i) wake(shell);
  return base::ok();
}

// Tries the window first and the thread's queue second. Before prepare has run neither exists and
// nothing is posted; prepare makes up for that by counting the queue.
void wake(Shell&) {
  if (win::HWND w = g_wake_window.load(); w && win::PostMessageW(w, kWake, 0, 0)) return;
  if (auto tid = g_ui_thread.load()) win::PostThreadMessageW(tid, kWake, 0, 0);
}

bool next_message(Shell& shell) {
  win::MSG msg;
  win::BOOL r = win::GetMessageW(&msg, nullptr, 0, 0);
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, and both end the loop.
  if (r == 0 || r == -1) return false;
  // A wake-up posted to the thread has no window, and DispatchMessageW would drop it, so it is run
  // here.
  if (msg.hwnd == nullptr && msg.message == kWake) {
    (void)run_next_posted(shell);
    return true;
  }
  win::TranslateMessage(&msg);
  win::DispatchMessageW(&msg);
  return true;
}

base::Result<std::uintptr_t> create_window(Shell&, const WindowConfig& c, const std::string& page_url,
                                           PhysicalPosition pos, PhysicalSize size) {
  win::LONG style = c.decorations ? win::WS_OVERLAPPEDWINDOW : win::WS_POPUP;
  if (c.visible) style |= win::WS_VISIBLE;
  // A tool window has no taskbar button, while WS_EX_APPWINDOW forces one while the window is
  // visible.
  win::LONG ex = c.skip_taskbar ? win::WS_EX_TOOLWINDOW : win::WS_EX_APPWINDOW;
  if (c.always_on_top) ex |= win::WS_EX_TOPMOST;
  if (!c.focusable) ex |= win::WS_EX_NOACTIVATE;
  std::u16string title = wide(c.title);
  win::HWND hwnd = win::CreateWindowExW(static_cast<win::DWORD>(ex), kWindowClass, title.c_str(),
                                        static_cast<win::DWORD>(style), pos.x, pos.y, static_cast<int>(size.width),
                                        static_cast<int>(size.height), nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return base::err("CreateWindowExW failed, error " + std::to_string(win::GetLastError()));
  // If the page address cannot be attached, the new window is destroyed again, so a caller that
  // gets an error has no handle to clean up.
  if (auto st = win::sim::set_window_page_url(hwnd, page_url); !st) {
    win::DestroyWindow(hwnd);
    return base::err(st.error());
  }
  if (c.maximized) win::ShowWindow(hwnd, win::SW_MAXIMIZE);
  {
    std::lock_guard lock(g_theme_mu);
    // This is the baseline for WM_SETTINGCHANGE. Without it the first real change would be stored
    // as a fresh record and not reported.
    g_themes[reinterpret_cast<std::uintptr_t>(hwnd)] = system_theme();
  }
  if (const win::UINT dpi = win::GetDpiForWindow(hwnd)) {
    std::lock_guard lock(g_dpi_mu);
    g_dpis[reinterpret_cast<std::uintptr_t>(hwnd)] = dpi;
  }
  return reinterpret_cast<std::uintptr_t>(hwnd);
}

// The records are dropped because Windows may give the same handle value to a later window.
// DestroyWindow itself succeeds only on the thread that created the window.
base::Status destroy_window(std::uintptr_t hwnd) {
  {
    std::lock_guard lock(g_theme_mu);
    g_themes.erase(hwnd);
  }
  {
    std::lock_guard lock(g_dpi_mu);
    g_dpis.erase(hwnd);
  }
  return win::DestroyWindow(h(hwnd)) ? base::ok() : last_error("DestroyWindow");
}

base::Status show_window(std::uintptr_t hwnd, int cmd) {
  // Checked beforehand because ShowWindow's result tells whether the window was visible earlier,
  // not whether the call worked.
  if (!win::IsWindow(h(hwnd))) return base::err("the window no longer exists");
  win::ShowWindow(h(hwnd), cmd);
  return base::ok();
}

base::Status place(std::uintptr_t hwnd, std::optional<PhysicalPosition> pos, std::optional<PhysicalSize> size) {
  win::UINT flags = win::SWP_NOZORDER | win::SWP_NOACTIVATE;
  // A missing position or size is passed as zeros below, and these flags make Windows ignore them.
  // With neither given, the window stays where it is.
  if (!pos) flags |= win::SWP_NOMOVE;
  if (!size) flags |= win::SWP_NOSIZE;
  if (!win::SetWindowPos(h(hwnd), nullptr, pos ? pos->x : 0, pos ? pos->y : 0,
                         size ? static_cast<int>(size->width) : 0, size ? static_cast<int>(size->height) : 0, flags)) {
    return last_error("SetWindowPos");
  }
  return base::ok();
}

base::Status set_topmost(std::uintptr_t hwnd, bool on) {
  // Only the place in the stacking order changes: the flags keep position, size and activation as
  // they are, so pinning a window does not take the focus.
  if (!win::SetWindowPos(h(hwnd), on ? win::HWND_TOPMOST : win::HWND_NOTOPMOST, 0, 0, 0, 0,
                         win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE)) {
    return last_error("SetWindowPos");
  }
  return base::ok();
}

base::Status set_ex_style(std::uintptr_t hwnd, long add, long remove) {
  win::LONG ex = win::GetWindowLongW(h(hwnd), win::GWL_EXSTYLE);
  // Bits are added first and removed after, so a bit named in both ends up cleared. From 0x08,
  // adding 0x20 and removing 0x08 leaves 0x20.
  ex = (ex | static_cast<win::LONG>(add)) & ~static_cast<win::LONG>(remove);
  win::SetWindowLongW(h(hwnd), win::GWL_EXSTYLE, ex);
  return base::ok();
}

base::Status set_style(std::uintptr_t hwnd, long add, long remove) {
  win::LONG style = win::GetWindowLongW(h(hwnd), win::GWL_STYLE);
  win::LONG changed = (style | static_cast<win::LONG>(add)) & ~static_cast<win::LONG>(remove);
  // Written only when a bit differs, which spares the window the style-change messages of an
  // update without effect.
  if (changed != style) win::SetWindowLongW(h(hwnd), win::GWL_STYLE, changed);
  return base::ok();
}

// Returns only when the drag has ended, because DefWindowProcW runs the move loop inside the call.
// Window messages are still dispatched meanwhile.
base::Status start_drag(std::uintptr_t hwnd) {
  // The key state's top bit is set while the button is down, which makes the signed value
  // negative; zero or more means it is up.
  if (win::GetAsyncKeyState(win::VK_LBUTTON) >= 0) return base::err("cannot drag the window: the left mouse button is not down");
  // As a press on the caption does: the system's move loop takes the window along with the pointer
  // until the button is released.
  (void)win::ReleaseCapture();
  (void)win::DefWindowProcW(h(hwnd), win::WM_SYSCOMMAND, win::SC_MOVE | win::HTCAPTION, 0);
  return base::ok();
}

base::Status set_title(std::uintptr_t hwnd, const std::string& title) {
  std::u16string t = wide(title);
  return win::SetWindowTextW(h(hwnd), t.c_str()) ? base::ok() : last_error("SetWindowTextW");
}

base::Status set_foreground(std::uintptr_t hwnd) {
  // Windows may refuse this to a process that has no claim to the foreground, and the refusal is
  // returned as an error.
  return win::SetForegroundWindow(h(hwnd)) ? base::ok() : last_error("SetForegroundWindow");
}

// Reflects the window's visible style, so a minimized or fully covered window still counts as
// visible.
bool is_visible(std::uintptr_t hwnd) { return win::IsWindowVisible(h(hwnd)); }
bool is_zoomed(std::uintptr_t hwnd) { return win::IsZoomed(h(hwnd)); }
bool is_iconic(std::uintptr_t hwnd) { return win::IsIconic(h(hwnd)); }
bool is_foreground(std::uintptr_t hwnd) { return win::GetForegroundWindow() == h(hwnd); }

// The outer corner in screen coordinates, frame included; client_position gives the corner of the
// content inside the frame.
base::Result<PhysicalPosition> window_position(std::uintptr_t hwnd) {
  win::RECT r;
  if (!win::GetWindowRect(h(hwnd), &r)) return base::err("GetWindowRect failed");
  return PhysicalPosition{r.left, r.top};
}

base::Result<PhysicalSize> window_size(std::uintptr_t hwnd) {
  win::RECT r;
  if (!win::GetWindowRect(h(hwnd), &r)) return base::err("GetWindowRect failed");
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

base::Result<PhysicalPosition> client_position(std::uintptr_t hwnd) {
  // The client area's own origin is (0, 0), so mapping that point to the screen gives its
  // position.
  win::POINT p{0, 0};
  if (!win::ClientToScreen(h(hwnd), &p)) return base::err("ClientToScreen failed");
  return PhysicalPosition{p.x, p.y};
}

base::Result<PhysicalSize> client_size(std::uintptr_t hwnd) {
  win::RECT r;
  if (!win::GetClientRect(h(hwnd), &r)) return base::err("GetClientRect failed");
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

double scale_factor(std::uintptr_t hwnd) {
  win::UINT dpi = win::GetDpiForWindow(h(hwnd));
  // 120 DPI gives 1.25. A handle that is no longer valid yields 0 DPI and is treated as unscaled.
  return dpi ? dpi / 96.0 : 1.0;
}

// The monitor's own scale (a window on it may still be drawn at the one it had before a change).
double monitor_scale(win::HMONITOR m, double otherwise) {
  win::UINT x = 0, y = 0;
  // GetDpiForMonitor returns 0 for success, so any other result, or a DPI of 0, falls back to the
  // caller's value.
  if (win::GetDpiForMonitor(m, win::MDT_EFFECTIVE_DPI, &x, &y) != 0 || x == 0) return otherwise;
  return x / 96.0;
}

std::optional<Monitor> monitor_of(std::uintptr_t hwnd) {
  // A window lying outside all screens still gets the nearest monitor.
  win::HMONITOR m = win::MonitorFromWindow(h(hwnd), win::MONITOR_DEFAULTTONEAREST);
  if (!m) return std::nullopt;
  return to_monitor(m, monitor_scale(m, scale_factor(hwnd)));
}

std::optional<Monitor> primary_monitor() {
  // The primary monitor's top left corner is the origin of the virtual screen, so the point (0, 0)
  // finds it.
  win::HMONITOR m = win::MonitorFromPoint(win::POINT{0, 0}, win::MONITOR_DEFAULTTOPRIMARY);
  if (!m) return std::nullopt;
  return to_monitor(m, monitor_scale(m, 1.0));
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  // The callback captures nothing, as a plain function pointer requires, and gets the vector
  // through the LPARAM. The enumeration ends before the call returns, so the pointer to the local
  // stays valid, and returning 1 keeps it going.
  win::EnumDisplayMonitors(
      nullptr, nullptr,
      [](win::HMONITOR m, win::HDC, win::RECT*, win::LPARAM lp) -> win::BOOL {
        reinterpret_cast<std::vector<Monitor>*>(lp)->push_back(to_monitor(m, monitor_scale(m, 1.0)));
        return 1;
      },
      reinterpret_cast<win::LPARAM>(&out));
  return out;
}

Theme system_theme() {
  win::DWORD value = 1, size = sizeof value;
  const win::LSTATUS rc = win::RegGetValueW(win::HKEY_CURRENT_USER,
                                            u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                            u"AppsUseLightTheme", win::RRF_RT_REG_DWORD, nullptr, &value, &size);
  // Only a value that was read and is 0 means dark. A missing value or one of another type gives
  // light.
  return rc == win::ERROR_SUCCESS && value == 0 ? Theme::Dark : Theme::Light;
}

base::Result<PhysicalPosition> cursor() {
  win::POINT p;
  if (!win::GetCursorPos(&p)) return base::err("GetCursorPos failed");
  return PhysicalPosition{p.x, p.y};
}

namespace {

// The picture as CreateIcon takes it: B, G, R, A with alpha doing the masking, so the AND mask is clear.
win::HICON icon_from_rgba(const Icon& icon) {
  std::vector<win::BYTE> bgra(icon.rgba.size());
  // The bound keeps all four reads inside the data. Ten bytes give two pixels, and the two left
  // over stay zero.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    bgra[i] = icon.rgba[i + 2];
    bgra[i + 1] = icon.rgba[i + 1];
    bgra[i + 2] = icon.rgba[i];
    bgra[i + 3] = icon.rgba[i + 3];
  }
  // The mask has one bit per pixel with rows padded to 16 bits: a width of 20 takes (20 + 15) / 16
  // = 2 words, or 4 bytes a row.
  std::vector<win::BYTE> mask((icon.width + 15) / 16 * 2 * icon.height, 0);
  return win::CreateIcon(nullptr, static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 32, mask.data(),
                         bgra.data());
}

}  // namespace

base::Status add_tray_icon(Shell&, const Icon& icon, const std::string& tooltip) {
  if (!g_tray_host) {
    // An ordinary top-level window that is never shown, since a message-only one would miss
    // Explorer's TaskbarCreated broadcast.
    g_tray_host = win::CreateWindowExW(win::WS_EX_TOOLWINDOW, kWindowClass, u"OrvelaneTrayHost", win::WS_POPUP, 0, 0,
                                       0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!g_tray_host) return last_error("CreateWindowExW");
  }
  // Built once and kept for adding the icon again, so a later call with another picture still uses
  // the first one.
  if (!g_tray_icon) g_tray_icon = icon_from_rgba(icon);
  if (!g_tray_icon) return last_error("CreateIcon");
  g_tray_tip = wide(tooltip).substr(0, 127);
  // Set before the attempt, so that if there is no taskbar yet, the later broadcast finds the flag
  // and adds the icon.
  g_tray_added = true;
  if (base::Status st = notify_tray_icon(); !st) {
    // Before Explorer has made its taskbar (a logon that starts us first) the icon waits for it.
    if (!win::FindWindowW(u"Shell_TrayWnd", nullptr)) return base::ok();
    // With a taskbar present the failure is real, so the request is withdrawn and no later
    // broadcast adds the icon behind the caller's back.
    g_tray_added = false;
    return st;
  }
  return base::ok();
}

namespace {
// Destroys the menu on each way out of track_menu, including the early error returns.
struct OwnedMenu {
  win::HMENU h = win::CreatePopupMenu();
  ~OwnedMenu() {
    if (h) win::DestroyMenu(h);
  }
};
}  // namespace

// An error means the menu could not be shown, an empty optional that nothing was chosen, and a
// string is the chosen item's id. An owner of 0 stands for the tray host, which exists only after
// add_tray_icon has run.
base::Result<std::optional<std::string>> track_menu(std::uintptr_t owner, const std::vector<MenuItem>& items) {
  win::HWND hwnd = owner ? h(owner) : g_tray_host;
  if (!hwnd) return base::err("the menu has no window to belong to");
  OwnedMenu menu;
  if (!menu.h) return base::err(last_error("CreatePopupMenu").error());
  // Command ids are positions + 1, so ids of any text map back without a table.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    win::UINT flags = item.separator ? win::MF_SEPARATOR
                                     : win::MF_STRING | (item.enabled ? 0 : win::MF_GRAYED) |
                                           (item.checked ? win::MF_CHECKED : 0);
    std::u16string text = wide(item.text);
    // Starting at 1 keeps 0 free for "nothing chosen". The third item gets command 3 and is read
    // back as items[2]; separators use up a position too.
    if (!win::AppendMenuW(menu.h, flags, i + 1, item.separator ? nullptr : text.c_str()))
      return base::err(last_error("AppendMenuW").error());
  }
  win::POINT at{0, 0};
  win::GetCursorPos(&at);
  // The owner must be in the foreground, or the menu would stay open when the user clicks elsewhere.
  win::SetForegroundWindow(hwnd);
  // TPM_RETURNCMD makes the call return the chosen id and TPM_NONOTIFY suppresses the owner's menu
  // messages, so CALLBACK_proc needs no case for them.
  win::BOOL chosen = win::TrackPopupMenuEx(menu.h, win::TPM_RETURNCMD | win::TPM_NONOTIFY | win::TPM_RIGHTBUTTON,
                                           at.x, at.y, hwnd, nullptr);
  // The customary companion of SetForegroundWindow for tray menus: the empty message makes the
  // owner's queue turn over, or the next menu could close as soon as it opens.
  win::PostMessageW(hwnd, win::WM_NULL, 0, 0);
  if (chosen <= 0 || static_cast<std::size_t>(chosen) > items.size()) return std::optional<std::string>();
  return std::optional<std::string>(items[static_cast<std::size_t>(chosen) - 1].id);
}

// An empty optional means the user cancelled; errors are kept for a dialog or a path that failed.
base::Result<std::optional<std::string>> pick(bool folder, const PickerOptions& options) {
  std::u16string title = wide(options.title);
  if (folder) {
    win::BROWSEINFOW info;
    info.lpszTitle = title.c_str();
    // The new dialog style needs COM set up on the calling thread, which prepare does for the UI
    // thread.
    info.ulFlags = win::BIF_RETURNONLYFSDIRS | win::BIF_NEWDIALOGSTYLE;
    win::PIDLIST_ABSOLUTE pidl = win::SHBrowseForFolderW(&info);
    if (!pidl) return std::optional<std::string>();
    char16_t path[260] = {};
    bool ok = win::SHGetPathFromIDListW(pidl, path);
    // The shell allocated the list and the caller must free it. Doing so before the check covers
    // both outcomes.
    win::CoTaskMemFree(pidl);
    if (!ok) return base::err("the chosen folder has no path");
    return std::optional<std::string>(base::utf16_to_utf8_lossy(path));
  }
  std::u16string filter;
  for (const auto& f : options.filters) {
    std::u16string pattern;
    // Extensions come without a dot: "png" and "jpg" become "*.png;*.jpg".
    for (const auto& e : f.extensions) pattern += (pattern.empty() ? u"*." : u";*.") + wide(e);
    filter += wide(f.name) + u'\0' + pattern + u'\0';
  }
  // Each filter is a name and a pattern, both ending in NUL, and this extra NUL closes the whole
  // list.
  filter += u'\0';
  // Holds paths far longer than the classic 260 characters. The leading NUL means the dialog opens
  // without a preset file name.
  std::vector<char16_t> buffer(32768, u'\0');
  std::u16string start = options.start_dir ? wide(options.start_dir->string()) : std::u16string();
  win::OPENFILENAMEW ofn;
  ofn.lpstrFilter = options.filters.empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<win::DWORD>(buffer.size());
  ofn.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = win::OFN_EXPLORER | win::OFN_FILEMUSTEXIST;
  if (!win::GetOpenFileNameW(&ofn)) {
    // GetOpenFileNameW returns false for a cancel as well as for a failure; only an extended error
    // of 0 means the user cancelled.
    if (win::CommDlgExtendedError() == 0) return std::optional<std::string>();
    return base::err("the file picker failed, error " + std::to_string(win::CommDlgExtendedError()));
  }
  return std::optional<std::string>(base::utf16_to_utf8_lossy(buffer.data()));
}

// A command is stored under the name, and nullopt removes the entry. Being under the current
// user's key, it concerns this user's logon only.
base::Status set_run_value(const std::string& name, const std::optional<std::string>& command) {
  win::HKEY key = nullptr;
  win::LSTATUS st = win::RegCreateKeyExW(win::HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                         win::KEY_SET_VALUE | win::KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (st != win::ERROR_SUCCESS) return base::err("RegCreateKeyExW failed, error " + std::to_string(st));
  std::u16string value_name = wide(name);
  if (command) {
    std::u16string data = wide(*command);
    st = win::RegSetValueExW(key, value_name.c_str(), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(data.c_str()),
                             static_cast<win::DWORD>((data.size() + 1) * sizeof(char16_t)));
  } else {
    st = win::RegDeleteValueW(key, value_name.c_str());
    // Removing an entry that is not there already has the wanted result.
    if (st == win::ERROR_FILE_NOT_FOUND) st = win::ERROR_SUCCESS;
  }
  win::RegCloseKey(key);
  if (st != win::ERROR_SUCCESS) return base::err("the Run value could not be changed, error " + std::to_string(st));
  return base::ok();
}

base::Result<bool> has_run_value(const std::string& name) {
  std::u16string value_name = wide(name);
  win::DWORD size = 0;
  // Only the size is asked for, so no buffer is needed. A value of that name that is not a plain
  // string is an error rather than false.
  win::LSTATUS st = win::RegGetValueW(win::HKEY_CURRENT_USER, kRunKey, value_name.c_str(), win::RRF_RT_REG_SZ, nullptr,
                                      nullptr, &size);
  if (st == win::ERROR_SUCCESS) return true;
  if (st == win::ERROR_FILE_NOT_FOUND) return false;
  return base::err("RegGetValueW failed, error " + std::to_string(st));
}

base::Status shell_execute(const std::string& target) {
  std::u16string t = wide(target);
  auto r = reinterpret_cast<std::intptr_t>(win::ShellExecuteW(nullptr, u"open", t.c_str(), nullptr, nullptr, 1));
  // The returned handle is really a number, and only values above 32 mean success.
  if (r <= 32) return base::err("ShellExecuteW failed with " + std::to_string(r));
  return base::ok();
}

namespace {

bool is_windows_path(const std::string& path) {
  // Matches "C:\x" and "C:/x", but neither "C:x" nor a network path. The cast is needed because
  // isalpha is undefined for negative characters.
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

}  // namespace

// Falls back to the path as given when there is no session, when it has no drive letter, or when
// the mapping fails, so callers get no sign of a failed mapping.
std::string host_path(const std::string& path) {
  if (!attached() || !is_windows_path(path)) return path;
  std::u16string w = wide(path);
  auto mapped = win::sim::host_path(w.c_str());
  return mapped ? *mapped : path;
}

base::Result<std::string> app_data_root(bool roaming) {
  win::LPWSTR path = nullptr;
  win::HRESULT hr =
      win::SHGetKnownFolderPath(roaming ? win::FOLDERID_RoamingAppData : win::FOLDERID_LocalAppData, 0, nullptr, &path);
  if (win::FAILED(hr) || !path) return base::err("unable to resolve app data directory");
  std::string windows = base::utf16_to_utf8_lossy(path);
  win::CoTaskMemFree(path);
  // Unlike in host_path, a failed mapping is an error here, so a caller does not take a Windows
  // path for a host directory.
  auto mapped = win::sim::host_path(wide(windows).c_str());
  if (!mapped) return base::err("unable to resolve app data directory: " + mapped.error());
  return *mapped;
}

int sw_show() { return win::SW_SHOW; }
int sw_show_na() { return win::SW_SHOWNA; }
int sw_hide() { return win::SW_HIDE; }
int sw_minimize() { return win::SW_MINIMIZE; }
int sw_maximize() { return win::SW_MAXIMIZE; }
int sw_restore() { return win::SW_RESTORE; }
// Together these two styles let mouse clicks pass through the window to whatever lies beneath. The
// value fits either the add or the remove argument of set_ex_style.
long ex_transparent_layered() { return win::WS_EX_TRANSPARENT | win::WS_EX_LAYERED; }
long ex_noactivate() { return win::WS_EX_NOACTIVATE; }
long style_thickframe() { return win::WS_THICKFRAME; }

}  // namespace appshell::native
