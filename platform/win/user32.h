// user32: windows, classes, message queues, hooks, WinEvents, input state, monitors and the clipboard.
// Signatures follow the Windows ones with WCHAR = char16_t; failures set the thread's last error
// (GetLastError) exactly where Windows does. The calls are served by the attached winsim session.
#pragma once

#include "platform/win/types.h"

namespace win {

// ---- window classes and windows ----
ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
HMODULE GetModuleHandleW(LPCWSTR module_name);

BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsHungAppWindow(HWND hwnd);  // the owner has not answered messages for 5 s
BOOL EnableWindow(HWND hwnd, BOOL enable);

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM lparam);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND new_parent);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetDesktopWindow();
HWND GetShellWindow();
HWND GetTopWindow(HWND hwnd);
HWND WindowFromPoint(POINT point);

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count);
int GetWindowTextLengthW(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);

LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index);

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);

BOOL ShowWindow(HWND hwnd, int cmd);
BOOL ShowWindowAsync(HWND hwnd, int cmd);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL BringWindowToTop(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// ---- foreground, focus, capture ----
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);
BOOL AllowSetForegroundWindow(DWORD process_id);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
HWND GetCapture();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach);

// ---- messages and queues ----
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                            DWORD_PTR* result);
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
UINT RegisterWindowMessageW(LPCWSTR name);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms, DWORD wake_mask);
constexpr DWORD QS_ALLINPUT = 0x04FF;

// ---- hooks ----
HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC proc,
                              DWORD process_id, DWORD thread_id, DWORD flags);
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HINSTANCE module, DWORD thread_id);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

// ---- input ----
SHORT GetAsyncKeyState(int vk);
SHORT GetKeyState(int vk);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
UINT SendInput(UINT count, const INPUT* inputs, int size);
void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra);
UINT GetDoubleClickTime();
int GetSystemMetrics(int index);
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND hwnd, int id);

// ---- mouse tracking ----
// TME_LEAVE: one WM_MOUSELEAVE when the pointer leaves the window (at once when it is not over it);
// TME_CANCEL with it ends the request. Only windows of the calling thread.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// ---- monitors ----
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM lparam);
UINT GetDpiForWindow(HWND hwnd);
// shcore: the monitor's DPI (96 × its scale); only MDT_EFFECTIVE_DPI is modelled.
constexpr int MDT_EFFECTIVE_DPI = 0;
HRESULT GetDpiForMonitor(HMONITOR monitor, int dpi_type, UINT* dpi_x, UINT* dpi_y);
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID pv, UINT win_ini);
constexpr UINT SPI_GETWORKAREA = 0x0030;

// ---- popup menus (process-local; the session shows the tracked one) ----
// Submenus, bitmaps and owner-drawn items are not modelled (ERROR_CALL_NOT_IMPLEMENTED).
HMENU CreatePopupMenu();
HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);  // previous MF_CHECKED state, (DWORD)-1 if absent
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);  // previous MF_GRAYED|MF_DISABLED state, -1 if absent
// Shows the menu at (x, y) and pumps this thread's messages until it is chosen or dismissed. With
// TPM_RETURNCMD the chosen id (0: dismissed); otherwise nonzero, and a chosen id is posted to `owner`
// as WM_COMMAND unless TPM_NONOTIFY.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL EndMenu();

// ---- icons: held by the session, so a handle works in every process (icons.cpp) ----
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HICON CopyIcon(HICON icon);
// One plane of 32 bits per pixel only (B, G, R, A, rows top-down), sides 1 to 256; the AND mask 1 bit
// per pixel, rows padded to 16 bits. Anything else fails with ERROR_INVALID_PARAMETER.
HICON CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bits_per_pixel, const BYTE* and_bits,
                 const BYTE* xor_bits);
// FALSE with ERROR_INVALID_CURSOR_HANDLE for a handle that is not (or no longer) an icon.
BOOL DestroyIcon(HICON icon);
// Makes two bitmaps of this process (colour, 32 bpp, and mask) that the caller deletes (DeleteObject).
BOOL GetIconInfo(HICON icon, ICONINFO* info);

// ---- input methods ----
using HKL = struct HKL__*;
// The thread's keyboard layout (language in the low word); the session has one for every thread.
HKL GetKeyboardLayout(DWORD thread_id);
// The thread's active, focus and capture windows (thread 0: the foreground thread); cbSize must be
// sizeof(GUITHREADINFO), else ERROR_INVALID_PARAMETER.
struct GUITHREADINFO {
  DWORD cbSize = 0;
  DWORD flags = 0;
  HWND hwndActive = nullptr, hwndFocus = nullptr, hwndCapture = nullptr, hwndMenuOwner = nullptr,
       hwndMoveSize = nullptr, hwndCaret = nullptr;
  RECT rcCaret{};
};
static_assert(sizeof(GUITHREADINFO) == 72, "the 64-bit layout");
BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info);

// ---- device contexts of the screen and of windows (gdi_capture.cpp) ----
// GetDC(nullptr) is the whole virtual screen; a window's DC starts at its top-left corner and reads
// what the screen shows there. Release both with ReleaseDC.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);  // 1 when released
constexpr UINT PW_CLIENTONLY = 0x1;
constexpr UINT PW_RENDERFULLCONTENT = 0x2;
// Renders the window alone (shown or not, whatever its alpha) into the memory DC's bitmap, the
// window's top-left corner at the bitmap's.
BOOL PrintWindow(HWND hwnd, HDC dc, UINT flags);

// ---- clipboard ----
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE mem);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
UINT EnumClipboardFormats(UINT format);
UINT RegisterClipboardFormatW(LPCWSTR name);
DWORD GetClipboardSequenceNumber();

}  // namespace win
