// A second process of the session for the tests: attaches, changes the taskbar, registers an AppBar,
// a window and a hook, reports "ready" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"

using namespace win;

namespace {
LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
void on_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}
}  // namespace

int main() {
  auto session = win::connect({"", "helper.exe", ""});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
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
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(bar)));
  std::fflush(stdout);
  for (;;) ::pause();
}
