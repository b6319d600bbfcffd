// A second process of the session for the tests. Without arguments it attaches, changes the taskbar,
// registers an AppBar, a window and a hook, reports "ready <window>" and waits to be killed.
// "hook": a window and a WinEvent hook on every event, then a message loop (a client that stalls when
// stopped). "hold PID": holds a handle to that process. "session agree|refuse": a window that answers
// the session's end so and reports "asked" and "told <wParam>" as the two messages come.
#include <unistd.h>

#include <cstdio>

#include <string>

#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"

using namespace win;

namespace {
LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
void on_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}
bool agrees = true;
LRESULT session_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_QUERYENDSESSION) {
    std::printf("asked\n");
    std::fflush(stdout);
    return agrees ? TRUE : FALSE;
  }
  if (m == WM_ENDSESSION) {
    std::printf("told %llu\n", static_cast<unsigned long long>(w));
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}
}  // namespace

void ready(HWND hwnd) {
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  auto session = win::connect({"", "helper.exe", ""});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold") {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(argv[2])));
    if (!process) return 2;
    ready(nullptr);
    for (;;) ::pause();
  }
  if (mode == "session") {
    agrees = argc > 2 && std::string(argv[2]) == "agree";
    WNDCLASSW wc;
    wc.lpfnWndProc = session_proc;
    wc.lpszClassName = u"HelperSession";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, u"HelperSession", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    ready(w);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }
  if (mode == "hook") {
    WNDCLASSW wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"HelperWindow";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"HelperWindow", u"helper", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, 0, 0, WINEVENT_OUTOFCONTEXT);
    ready(w);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  SetWindowLongW(tray, GWL_EXSTYLE, GetWindowLongW(tray, GWL_EXSTYLE) | 0x08080020);
  SetLayeredWindowAttributes(tray, 0, 0, LWA_ALPHA);
  WNDCLASSW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = u"HelperBar";
  RegisterClassW(&wc);
  HWND bar = CreateWindowExW(WS_EX_TOOLWINDOW, u"HelperBar", u"helper", WS_POPUP | WS_VISIBLE, 0, 0, 1920, 30, nullptr,
                             nullptr, nullptr, nullptr);
  APPBARDATA d;
  d.hWnd = bar;
  d.uCallbackMessage = RegisterWindowMessageW(u"HelperBarMessage");
  d.uEdge = ABE_TOP;
  d.rc = RECT{0, 0, 1920, 30};
  SHAppBarMessage(ABM_NEW, &d);
  SHAppBarMessage(ABM_SETPOS, &d);
  SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, 0, 0, WINEVENT_OUTOFCONTEXT);
  ready(bar);
  for (;;) ::pause();
}
