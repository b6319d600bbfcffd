// Windows data types, handles, records and constants shared by the Windows-shaped API.
// Wide strings are UTF-16 `char16_t` (WCHAR), so u"Shell_TrayWnd" is an LPCWSTR; handles are
// distinct pointer types as in the Windows headers, so they compare and cast as system code expects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = LONG;
using ATOM = WORD;
using COLORREF = DWORD;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// Declares a tag struct and a pointer alias for one handle kind. Since the tags differ, passing an
// HMENU where an HWND is wanted does not compile without a cast. The macro leaves off the final
// semicolon, so each use supplies it.
#define ORVELANE_WIN_HANDLE(name) \
  struct name##__ {                \
    int unused;                    \
  };                               \
  using name = name##__*
ORVELANE_WIN_HANDLE(HWND);
ORVELANE_WIN_HANDLE(HHOOK);
ORVELANE_WIN_HANDLE(HWINEVENTHOOK);
ORVELANE_WIN_HANDLE(HMONITOR);
ORVELANE_WIN_HANDLE(HICON);
ORVELANE_WIN_HANDLE(HINSTANCE);
ORVELANE_WIN_HANDLE(HKEY);
ORVELANE_WIN_HANDLE(HMENU);
ORVELANE_WIN_HANDLE(HBRUSH);
ORVELANE_WIN_HANDLE(HDC);
ORVELANE_WIN_HANDLE(HBITMAP);
ORVELANE_WIN_HANDLE(HPEN);
ORVELANE_WIN_HANDLE(HRGN);
ORVELANE_WIN_HANDLE(HDROP);
#undef ORVELANE_WIN_HANDLE
using HCURSOR = HICON;
using HMODULE = HINSTANCE;
using HANDLE = void*;
using HGLOBAL = HANDLE;
using HGDIOBJ = void*;

// Failure value of calls such as CreateFileW: all bits set, not null, so a plain null check misses
// it. It is an inline const rather than constexpr because a reinterpret_cast is not allowed in a
// constant expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// BOOL is a plain int and system calls may report success with any nonzero value, so test results
// against zero and not for equality with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

// Right and bottom are exclusive: the width is right - left, so left 10 and right 30 span 20
// pixels, 10 to 29. Coordinates are signed because monitors may lie left of or above the primary
// one.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// hwnd is null for a message posted to a thread rather than to a window. time is a 32-bit
// millisecond tick count that wraps after about 49.7 days, so compare two times by unsigned
// subtraction.
struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt{};
};

// A 64-bit count of 100-nanosecond ticks since 1601 in two halves. Combine them by widening the
// high half before shifting it. The struct is only 4-byte aligned, so do not reinterpret its
// address as a pointer to a 64-bit integer.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
};
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
// Compares field by field, with the eight tail bytes in a loop. KNOWNFOLDERID is an alias of GUID,
// so folder ids compare through this operator too.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// LOWORD takes bits 0 to 15 and HIWORD bits 16 to 31; on a 64-bit build the upper half of the
// argument is dropped. Both results are unsigned, so signed contents such as a wheel delta need a
// further cast to short.
constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The signed 16-bit coordinates of a mouse message's lParam.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(l))); }
// The cast to short restores the sign that HIWORD loses. With lParam 0x0014FFF6 the y is 0x0014 =
// 20 and the x is 0xFFF6 = -10, as happens on a monitor left of the primary one.
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(l))); }
// hi is widened to DWORD before the shift; as a WORD it would promote to signed int, and shifting
// a value of 0x8000 or more by 16 would not fit there.
constexpr LONG MAKELONG(WORD lo, WORD hi) { return static_cast<LONG>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
// Red sits in the lowest byte, the reverse of the usual hex notation for colours: RGB(0x12, 0x34,
// 0x56) gives 0x00563412.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(b) << 16); }
// Only the sign bit decides, so S_FALSE (1) also counts as success. Code that must tell it from
// S_OK has to compare for it explicitly.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Packs a Win32 code into a failing HRESULT: the low 16 bits, facility 7 and the sign bit.
// ERROR_INVALID_PARAMETER (87 = 0x57) becomes 0x80070057, which is E_INVALIDARG. Zero stays zero,
// so success is not turned into a failure. Pass Win32 codes only: an HRESULT such as 0x80004005
// would come out as 0x80074005.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? 0 : static_cast<HRESULT>((e & 0x0000FFFF) | (7 << 16) | 0x80000000);
}

// ---- error codes ----
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_PARTIAL_COPY = 299;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
// Sizing calls commonly fail with this or ERROR_MORE_DATA when the buffer is too small; the caller
// then enlarges it and asks again, in a loop if the data can grow between the two calls.
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_HOOK_NOT_INSTALLED = 1404;
constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
constexpr DWORD ERROR_INVALID_FILTER_PROC = 1427;
constexpr DWORD ERROR_HOOK_NEEDS_HMOD = 1428;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;
constexpr DWORD ERROR_NOTIFY_ENUM_DIR = 1022;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
constexpr DWORD ERROR_BAD_NETPATH = 53;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The hex values exceed the range of a signed 32-bit LONG, so each is written unsigned and cast;
// the results are negative, which is what FAILED tests.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// ---- waits and processes ----
constexpr DWORD INFINITE = 0xFFFFFFFF;
// A wait on several handles returns WAIT_OBJECT_0 plus the index of the signalled one.
// WAIT_ABANDONED still grants ownership of the mutex, but its former owner ended without releasing
// it, so the data it guards may be half updated.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// Same number as ERROR_NO_MORE_ITEMS. A process that exits with code 259 looks as if it were still
// running, so a wait on its handle is the surer test.
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
// Allocating memory in another process needs PROCESS_VM_OPERATION, and copying to or from it needs
// the write or read right. Writing needs PROCESS_VM_OPERATION as well.
constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_VM_WRITE = 0x0020;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
// Releasing frees the whole reservation, so VirtualFree and VirtualFreeEx want the base address
// and a size of 0 with this flag.
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
// STARTUPINFOW::dwFlags: the three standard handles given are used (null ones: the null device).
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr DWORD ASFW_ANY = 0xFFFFFFFF;

// ---- window styles ----
constexpr LONG WS_OVERLAPPED = 0x00000000;
// The top bit makes this a negative LONG, and widening it to LONG_PTR extends the sign. Test the
// bit with a mask instead of comparing whole widened values. WS_OVERLAPPED is 0 and cannot be
// tested with a mask at all.
constexpr LONG WS_POPUP = static_cast<LONG>(0x80000000u);
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_MINIMIZE = 0x20000000;
constexpr LONG WS_VISIBLE = 0x10000000;
constexpr LONG WS_DISABLED = 0x08000000;
constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;
constexpr LONG WS_MAXIMIZE = 0x01000000;
// Two bits, one of which is WS_BORDER. A window with just a border makes style & WS_CAPTION
// nonzero, so a real caption test compares the masked value with WS_CAPTION itself.
constexpr LONG WS_CAPTION = 0x00C00000;
constexpr LONG WS_BORDER = 0x00800000;
constexpr LONG WS_SYSMENU = 0x00080000;
constexpr LONG WS_THICKFRAME = 0x00040000;
constexpr LONG WS_MINIMIZEBOX = 0x00020000;
constexpr LONG WS_MAXIMIZEBOX = 0x00010000;
// The parts add up to 0x00CF0000. Neither WS_VISIBLE nor WS_POPUP is among them, so a window made
// with this style alone starts hidden.
constexpr LONG WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Extended styles reuse the numbers of ordinary ones: WS_EX_NOACTIVATE equals WS_DISABLED and
// WS_EX_LAYERED equals WS_SYSMENU. A value read with GWL_EXSTYLE must therefore be tested only
// against the WS_EX_ names.
constexpr LONG WS_EX_TOPMOST = 0x00000008;
constexpr LONG WS_EX_TRANSPARENT = 0x00000020;
constexpr LONG WS_EX_TOOLWINDOW = 0x00000080;
constexpr LONG WS_EX_WINDOWEDGE = 0x00000100;
constexpr LONG WS_EX_APPWINDOW = 0x00040000;
constexpr LONG WS_EX_LAYERED = 0x00080000;
constexpr LONG WS_EX_NOREDIRECTIONBITMAP = 0x00200000;
constexpr LONG WS_EX_NOACTIVATE = 0x08000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Negative indexes select fields the system keeps for a window; indexes from 0 up address the
// extra bytes reserved through cbWndExtra. GWLP_HWNDPARENT changes the owner of a top-level
// window, not its parent.
constexpr int GWL_WNDPROC = -4;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_ID = -12;
constexpr int GCLP_HICON = -14;
constexpr int GCLP_HICONSM = -34;

constexpr DWORD LWA_COLORKEY = 0x00000001;
constexpr DWORD LWA_ALPHA = 0x00000002;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
// This, SW_SHOWMINNOACTIVE and SW_SHOWNA show a window without activating it, so the user's
// foreground window keeps the keyboard. The values are separate commands, not bits to combine.
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;
constexpr int SW_FORCEMINIMIZE = 11;

// SetWindowPos
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
// These are marker values, not windows, and must not reach calls that expect a real handle.
// HWND_TOP is null, so a null insert-after handle means the top of the z-order. HWND_MESSAGE
// serves as a parent at creation and HWND_BROADCAST as a message target.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
// The NO flags switch parts of the call off, so leaving one out makes its arguments count.
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE (0x13) changes only the z-order; omitting SWP_NOSIZE
// would apply the cx and cy passed, even if they are 0.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
// Needed after a change to the frame styles: without it the window keeps its cached frame metrics
// and the new border or caption does not take effect.
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
// Posts the request to the thread that owns the window, so that a hung window in another thread
// does not block the caller. The new position may thus not be in place when the call returns.
constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// GetWindow / GetAncestor
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// The GA_ values overlap the GW_ ones (both have 1 to 3) but belong to GetAncestor. GA_ROOT climbs
// parents only, while GA_ROOTOWNER also follows owners, so for an owned dialog the two give
// different windows.
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;

// ---- messages ----
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
// Message numbers do not give the order of arrival: WM_NCCREATE (0x0081) comes before WM_CREATE,
// and WM_NCDESTROY follows WM_DESTROY as the last message. Per-window data still used by the
// procedure should be freed at WM_NCDESTROY.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
// lParam of the two: why the session ends (0: shut down or restart).
constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
// The reasons are bits that may come together, so test each with a mask instead of comparing
// lParam for equality.
constexpr LPARAM ENDSESSION_CRITICAL = 0x40000000;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);
// Ends the message loop by making GetMessageW return 0; it is not dispatched to a window
// procedure.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
// The sender waits while the receiver handles this, and the data pointer is valid only for that
// time, so a receiver that needs the data later must copy it.
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSEFIRST = 0x0200;
// End of the range for filtering mouse messages. WM_CAPTURECHANGED (0x0215) and WM_MOUSELEAVE
// (0x02A3) lie beyond it, so a filter from WM_MOUSEFIRST to WM_MOUSELAST does not pick them up.
constexpr UINT WM_MOUSELAST = 0x020E;
// WM_ACTIVATE's low word of wParam (lParam: the other window).
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
// The keys and buttons down, in wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr UINT WM_IME_CONTROL = 0x0283;
constexpr UINT WM_HOTKEY = 0x0312;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_USER = 0x0400;
// Toolbar controls: the button count, one button's TBBUTTON and one button's rectangle (client
// coordinates), the last two written to the lParam address in the toolbar's own process.
constexpr UINT TB_GETBUTTON = WM_USER + 23;
// Messages from WM_USER up are not marshalled between processes. Reading another process's toolbar
// thus takes a buffer allocated there, whose address goes into lParam, and a copy back; the count
// alone comes as the return value and needs no buffer.
constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
constexpr UINT TB_GETITEMRECT = WM_USER + 29;
constexpr unsigned char TBSTATE_ENABLED = 0x04;
constexpr unsigned char TBSTATE_HIDDEN = 0x08;
constexpr UINT WM_APP = 0x8000;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT NIN_SELECT = WM_USER + 0;
constexpr UINT ICON_SMALL = 0;
constexpr UINT ICON_BIG = 1;
constexpr UINT ICON_SMALL2 = 2;
// The system uses the low four bits of WM_SYSCOMMAND's wParam itself, so mask with 0xFFF0 before
// comparing: SC_MOVE | HTCAPTION is 0xF012, which masks back to 0xF010.
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_RESTORE = 0xF120;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT HTCLIENT = 1;
constexpr UINT HTCAPTION = 2;  // with SC_MOVE: the move a press on the caption starts

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
// Returns early if the target is already considered hung instead of waiting out the timeout.
// SMTO_BLOCK is different: it keeps the calling thread from handling other incoming messages
// during the wait.
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

// ---- AppBars ----
constexpr DWORD ABM_NEW = 0x00;
constexpr DWORD ABM_REMOVE = 0x01;
// Placing a bar takes an order of calls: register with ABM_NEW, propose a rectangle with
// ABM_QUERYPOS, restore the wanted thickness in the adjusted rectangle, then claim it with
// ABM_SETPOS and move the window to the result.
constexpr DWORD ABM_QUERYPOS = 0x02;
constexpr DWORD ABM_SETPOS = 0x03;
constexpr DWORD ABM_GETSTATE = 0x04;
constexpr DWORD ABM_GETTASKBARPOS = 0x05;
constexpr DWORD ABM_ACTIVATE = 0x06;
constexpr DWORD ABM_GETAUTOHIDEBAR = 0x07;
constexpr DWORD ABM_SETAUTOHIDEBAR = 0x08;
constexpr DWORD ABM_WINDOWPOSCHANGED = 0x09;
constexpr DWORD ABM_SETSTATE = 0x0A;
// The ABN_ codes arrive in wParam of the callback message the bar registered, not as messages of
// their own.
constexpr UINT ABN_STATECHANGE = 0x00;
constexpr UINT ABN_POSCHANGED = 0x01;
constexpr UINT ABN_FULLSCREENAPP = 0x02;
constexpr UINT ABN_WINDOWARRANGE = 0x03;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;
constexpr LPARAM ABS_AUTOHIDE = 0x01;
constexpr LPARAM ABS_ALWAYSONTOP = 0x02;

struct APPBARDATA {
  // With 8-byte pointers: 4 + 4 padding + 8 for hWnd, 4 + 4 for the two UINTs, 16 for the
  // rectangle and 8 for lParam make 48. The literal does not follow the struct if a field is
  // added.
  DWORD cbSize = 48;  // the size of the 64-bit Windows record
  HWND hWnd = nullptr;
  UINT uCallbackMessage = 0;
  UINT uEdge = 0;
  RECT rc{};
  LPARAM lParam = 0;
};

// ---- monitors ----
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor{};
  RECT rcWork{};
  DWORD dwFlags = 0;
};

// Repeats MONITORINFO's fields in the same order, so the first 40 bytes match and a pointer to it
// can be passed where the shorter record is expected. cbSize tells the two apart: 40 against 40 +
// 32 * 2 = 104. Keep the default, or the device name is not filled in.
struct MONITORINFOEXW {
  DWORD cbSize = sizeof(MONITORINFOEXW);
  RECT rcMonitor{};
  RECT rcWork{};
  DWORD dwFlags = 0;
  WCHAR szDevice[32] = {};
};

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// The virtual screen's origin may be negative. With a 1920-wide monitor to the left of an equally
// wide primary one, x is -1920 and the width 3840, so the right edge is their sum, 1920, and not
// the width.
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;

// ---- WinEvents ----
constexpr DWORD EVENT_MIN = 0x00000001;
constexpr DWORD EVENT_MAX = 0x7FFFFFFF;
constexpr DWORD EVENT_SYSTEM_FOREGROUND = 0x0003;
constexpr DWORD EVENT_SYSTEM_CAPTURESTART = 0x0008;
constexpr DWORD EVENT_SYSTEM_CAPTUREEND = 0x0009;
constexpr DWORD EVENT_SYSTEM_MOVESIZESTART = 0x000A;
constexpr DWORD EVENT_SYSTEM_MOVESIZEEND = 0x000B;
constexpr DWORD EVENT_SYSTEM_MINIMIZESTART = 0x0016;
constexpr DWORD EVENT_SYSTEM_MINIMIZEEND = 0x0017;
// A hook covers one continuous range of events: 0x8000 to 0x8003 takes create, destroy, show and
// hide in one registration but not focus. Wide ranges cost a callback for each event in them.
constexpr DWORD EVENT_OBJECT_CREATE = 0x8000;
constexpr DWORD EVENT_OBJECT_DESTROY = 0x8001;
constexpr DWORD EVENT_OBJECT_SHOW = 0x8002;
constexpr DWORD EVENT_OBJECT_HIDE = 0x8003;
constexpr DWORD EVENT_OBJECT_REORDER = 0x8004;
constexpr DWORD EVENT_OBJECT_FOCUS = 0x8005;
constexpr DWORD EVENT_OBJECT_STATECHANGE = 0x800A;
constexpr DWORD EVENT_OBJECT_LOCATIONCHANGE = 0x800B;
constexpr DWORD EVENT_OBJECT_NAMECHANGE = 0x800C;
constexpr DWORD EVENT_OBJECT_DESCRIPTIONCHANGE = 0x800D;
constexpr DWORD EVENT_OBJECT_VALUECHANGE = 0x800E;
constexpr DWORD EVENT_OBJECT_CLOAKED = 0x8017;
constexpr DWORD EVENT_OBJECT_UNCLOAKED = 0x8018;
// Zero, hence the absence of WINEVENT_INCONTEXT rather than a testable bit. Callbacks come on the
// thread that set the hook, so that thread must keep running a message loop.
constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;
constexpr DWORD WINEVENT_SKIPOWNTHREAD = 0x0001;
constexpr DWORD WINEVENT_SKIPOWNPROCESS = 0x0002;
constexpr DWORD WINEVENT_INCONTEXT = 0x0004;
// Object events are also raised for carets, scroll bars and items inside a window. Comparing
// idObject with this and idChild with CHILDID_SELF leaves those about the window itself.
constexpr LONG OBJID_WINDOW = 0;
constexpr LONG OBJID_CLIENT = -4;
constexpr LONG CHILDID_SELF = 0;

// ---- low-level hooks and input ----
constexpr int WH_KEYBOARD_LL = 13;
constexpr int WH_MOUSE_LL = 14;
// A negative hook code must be passed on to CallNextHookEx without processing.
constexpr int HC_ACTION = 0;
constexpr DWORD LLKHF_EXTENDED = 0x01;
constexpr DWORD LLKHF_INJECTED = 0x10;
constexpr DWORD LLKHF_ALTDOWN = 0x20;
constexpr DWORD LLKHF_UP = 0x80;
// The mouse's injected bit is 0x01, which for keys is LLKHF_EXTENDED, so flags must be read with
// the names of their own hook.
constexpr DWORD LLMHF_INJECTED = 0x01;

struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

// For a wheel message the high word of mouseData is a signed delta: 0xFF880000 gives HIWORD
// 0xFF88, which as a short is -120, one notch towards the user.
struct MSLLHOOKSTRUCT {
  POINT pt{};
  DWORD mouseData = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_F1 = 0x70;
// Low-level keyboard hooks report these sided codes, not VK_SHIFT, VK_CONTROL or VK_MENU (Alt).
// Code shared between hooks and window messages has to accept both forms.
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

constexpr DWORD INPUT_MOUSE = 0;
constexpr DWORD INPUT_KEYBOARD = 1;
constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
constexpr DWORD MOUSEEVENTF_MOVE = 0x0001;
constexpr DWORD MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr DWORD MOUSEEVENTF_LEFTUP = 0x0004;
constexpr DWORD MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr DWORD MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr DWORD MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr DWORD MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr DWORD MOUSEEVENTF_WHEEL = 0x0800;
// Makes dx and dy absolute positions scaled to 0 to 65535 across the primary screen instead of
// relative steps; they are not pixels.
constexpr DWORD MOUSEEVENTF_ABSOLUTE = 0x8000;

struct MOUSEINPUT {
  LONG dx = 0;
  LONG dy = 0;
  DWORD mouseData = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};
struct KEYBDINPUT {
  WORD wVk = 0;
  WORD wScan = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};
// type says which union member is read. It starts as 0, INPUT_MOUSE, so a keyboard entry must set
// type as well as ki.
struct INPUT {
  DWORD type = 0;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
  };
  // The members' default initializers make their constructors non-trivial, which leaves the union
  // without a default one, so this constructor has to pick a member. It picks mi, the larger: 32
  // bytes against 24 with 8-byte pointers.
  INPUT() : mi{} {}
};

// ---- window classes ----
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int code, WPARAM, LPARAM);
using WINEVENTPROC = void (*)(HWINEVENTHOOK, DWORD event, HWND, LONG idObject, LONG idChild,
                              DWORD idEventThread, DWORD dwmsEventTime);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
// Without this class style a window gets a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK.
constexpr UINT CS_DBLCLKS = 0x0008;

// ---- mouse tracking and click activation (WM_MOUSEACTIVATE answers), icons on a DC ----
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr LRESULT MA_NOACTIVATEANDEAT = 4;
// Tracking ends once WM_MOUSELEAVE has been delivered, so it must be requested again when the
// mouse next moves into the window.
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};
constexpr UINT DI_NORMAL = 0x0003;
// A system colour index used as a class's hbrBackground must be raised by one, here to 6, because
// index 0 would otherwise read as no brush.
constexpr int COLOR_WINDOW = 5;

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
};

// The sizes and positions stand in reverse, cy before cx and y before x, so initialising by
// position in the usual order would swap them. lpCreateParams carries the creator's own pointer to
// WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// lParam of WM_WINDOWPOSCHANGING / WM_WINDOWPOSCHANGED.
struct WINDOWPOS {
  // During WM_WINDOWPOSCHANGING the handler may edit these fields to alter the outcome; during
  // WM_WINDOWPOSCHANGED they only report it. x and y mean nothing when flags has SWP_NOMOVE, nor
  // do cx and cy with SWP_NOSIZE.
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

// lParam of WM_STYLECHANGING / WM_STYLECHANGED (wParam: GWL_STYLE or GWL_EXSTYLE).
struct STYLESTRUCT {
  DWORD styleOld = 0;
  DWORD styleNew = 0;
};

// ---- notification area ----
constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;
constexpr DWORD NIM_SETFOCUS = 0x3;
// Sent after NIM_ADD, as it acts on an existing icon, and again whenever the icon is added anew.
// It changes how callback messages pack their parameters.
constexpr DWORD NIM_SETVERSION = 0x4;
constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_STATE = 0x08;
constexpr UINT NIF_INFO = 0x10;
constexpr UINT NIF_GUID = 0x20;
constexpr UINT NIF_SHOWTIP = 0x80;
constexpr DWORD NIS_HIDDEN = 0x01;
constexpr UINT NOTIFYICON_VERSION_4 = 4;

// Only members whose NIF_ bit is in uFlags are read, so a filled szTip without NIF_TIP has no
// effect. An icon is known by hWnd and uID, or by guidItem with NIF_GUID, and later calls must use
// the same identity. Texts include their terminator, so a tip holds 127 units.
struct NOTIFYICONDATAW {
  DWORD cbSize = sizeof(NOTIFYICONDATAW);
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  WCHAR szTip[128] = {};
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  WCHAR szInfo[256] = {};
  UINT uVersion = 0;  // union with uTimeout in the Windows record
  WCHAR szInfoTitle[64] = {};
  DWORD dwInfoFlags = 0;
  GUID guidItem{};
  HICON hBalloonIcon = nullptr;
};

// ---- shell execution and file operations ----
constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
// Asks for the started process's handle in hProcess. The caller must close it, and it can be null
// even on success, for instance when a running program took over the request.
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_INVOKEIDLIST = 0x0000000C;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;

struct SHELLEXECUTEINFOW {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  LPCWSTR lpVerb = nullptr;
  LPCWSTR lpFile = nullptr;
  LPCWSTR lpParameters = nullptr;
  LPCWSTR lpDirectory = nullptr;
  int nShow = 0;
  HINSTANCE hInstApp = nullptr;
  void* lpIDList = nullptr;
  LPCWSTR lpClass = nullptr;
  HKEY hkeyClass = nullptr;
  DWORD dwHotKey = 0;
  HANDLE hIcon = nullptr;
  HANDLE hProcess = nullptr;
};

// The operations are numbers, not bits: FO_MOVE | FO_COPY would equal FO_DELETE.
constexpr UINT FO_MOVE = 0x0001;
constexpr UINT FO_COPY = 0x0002;
constexpr UINT FO_DELETE = 0x0003;
constexpr UINT FO_RENAME = 0x0004;
using FILEOP_FLAGS = WORD;
constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
// With FO_DELETE this sends files to the recycle bin where possible instead of removing them for
// good.
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;
constexpr FILEOP_FLAGS FOF_WANTNUKEWARNING = 0x4000;

struct SHFILEOPSTRUCTW {
  HWND hwnd = nullptr;
  UINT wFunc = 0;
  // Each path ends in a null and the list in one more, so even a single path needs two; with one,
  // reading runs on into whatever memory follows.
  LPCWSTR pFrom = nullptr;  // double-null-terminated list
  LPCWSTR pTo = nullptr;    // double-null-terminated list
  FILEOP_FLAGS fFlags = 0;
  BOOL fAnyOperationsAborted = FALSE;
  LPVOID hNameMappings = nullptr;
  LPCWSTR lpszProgressTitle = nullptr;
};

constexpr DWORD SHERB_NOCONFIRMATION = 0x1;
constexpr DWORD SHERB_NOPROGRESSUI = 0x2;
constexpr DWORD SHERB_NOSOUND = 0x4;

struct SHQUERYRBINFO {
  DWORD cbSize = sizeof(SHQUERYRBINFO);
  LONGLONG i64Size = 0;
  LONGLONG i64NumItems = 0;
};

// ---- files ----
constexpr DWORD MAX_PATH = 260;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;  // a device or a pipe, no file of a volume
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
// The reparse tags a find record carries in dwReserved0; 0x20000000 marks a name surrogate.
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;
// All bits are set, so each attribute test on it succeeds, and a missing path would seem to be a
// directory. Compare with this value before masking.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastAccessTime{};
  FILETIME ftLastWriteTime{};
  // Widen the high half to 64 bits before shifting: high 1 and low 0 is 4294967296 bytes. Shifting
  // the DWORD itself by 32 is undefined.
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  WCHAR cFileName[MAX_PATH] = {};
  WCHAR cAlternateFileName[14] = {};
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastAccessTime{};
  FILETIME ftLastWriteTime{};
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
};

// The volume serial number together with both index halves identifies a file, so two paths can be
// checked for being the same one. Keep both handles open while comparing, as an index can be
// reused after deletion.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastAccessTime{};
  FILETIME ftLastWriteTime{};
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

// GetFinalPathNameByHandleW
constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD FILE_NAME_OPENED = 0x8;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
constexpr DWORD VOLUME_NAME_GUID = 0x1;
constexpr DWORD VOLUME_NAME_NT = 0x2;
constexpr DWORD VOLUME_NAME_NONE = 0x4;

// GetDriveTypeW
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// Directory-change watching (ReadDirectoryChangesW).
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;  // alone (without FILE_WRITE_DATA): every write goes to the end
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
// Without this share mode, others cannot delete or rename the file while the handle is open.
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
// CreateFileW opens a directory only with this flag, so directory watching needs it too.
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;  // the handle's reads may be overlapped
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
// A rename within the watched tree gives two records, old name then new. A reader must keep the
// old name until its partner arrives.
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

// An overlapped request's record: the caller keeps it alive until the request completes.
struct OVERLAPPED {
  ULONG_PTR Internal = 0;      // the completed request's status
  ULONG_PTR InternalHigh = 0;  // the bytes it transferred
  // The low and high halves of the file position the request starts at.
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  void* hEvent = nullptr;
};

// Records of varying length follow each other: advance by NextEntryOffset bytes until it is 0.
// FileName starts at byte 12 and has no terminator; a FileNameLength of 10 means 5 UTF-16 units.
struct FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset = 0;
  DWORD Action = 0;
  DWORD FileNameLength = 0;  // in bytes
  WCHAR FileName[1] = {};
};

// ---- registry ----
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
// Combines the read control right 0x20000 with query (1), enumerate (8) and notify (0x10). Testing
// for it with a bare nonzero mask would also match KEY_WRITE, which shares 0x20000.
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
// These filter bits are not the REG_ type numbers: REG_SZ is 1 but its bit is 2, and REG_MULTI_SZ
// is 7 but its bit is 0x20. Map them by name, not by shifting.
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
// RegGetValueW otherwise expands environment variables in a REG_EXPAND_SZ value; code that writes
// the text back needs this to keep them.
constexpr DWORD RRF_NOEXPAND = 0x10000000;

// ---- clipboard ----
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_HDROP = 15;
constexpr UINT GMEM_FIXED = 0x0000;
// Clipboard data must be in movable memory, reached through GlobalLock. Once SetClipboardData
// succeeds the system owns the block and the caller must not free it.
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Icons (user32) and their bitmaps (gdi32.h).
struct ICONINFO {
  BOOL fIcon = TRUE;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  // GetIconInfo creates both bitmaps for the caller, who must delete them. For a monochrome icon
  // hbmColor is null and the mask holds both halves, so it is twice the icon's height.
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};

struct DROPFILES {
  // Counted in bytes from the start of this record: 20 when the list follows it directly. The list
  // ends in a double null, and fWide tells whether it is UTF-16.
  DWORD pFiles = 0;  // offset of the file list
  POINT pt{};
  BOOL fNC = FALSE;
  BOOL fWide = FALSE;
};

// ---- shell items (item identifier lists; process-local, freed with ILFree or CoTaskMemFree) ----
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

// ---- DWM ----
constexpr DWORD DWMWA_EXTENDED_FRAME_BOUNDS = 9;
// Nonzero when the window is hidden by DWM, for example on another virtual desktop, although it
// still counts as visible by its style.
constexpr DWORD DWMWA_CLOAKED = 14;

// ---- messages of FormatMessageW ----
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
// Needed for system messages: some contain inserts such as %1, for which the caller has no
// arguments to give.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// ---- popup menus ----
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
// Makes TrackPopupMenu return the chosen item's id instead of sending WM_COMMAND. Zero means
// nothing was chosen, so item ids must start above it.
constexpr UINT TPM_RETURNCMD = 0x0100;
struct TPMPARAMS {
  UINT cbSize = sizeof(TPMPARAMS);
  RECT rcExclude{};
};
using LPTPMPARAMS = TPMPARAMS*;

}  // namespace win
