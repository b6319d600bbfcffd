/*
 * Asks a toolbar in another process for its buttons and copies out their screen rectangles and
 * pictures. The toolbar writes each answer through a pointer that must be valid in its own
 * process, so one buffer is allocated there and ReadProcessMemory brings the bytes back. Per
 * button the path is button record, data block, icon handle, then rectangle; the buffer is reused,
 * so a record must be copied before the next message goes out. A failed step drops that button, a
 * time-out stops the loop, and buttons already gathered are still returned.
 */
#include "shell/tray_toolbar.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <type_traits>

#include "files/file_icon.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"

namespace shell {

namespace {

constexpr std::size_t kMaxButtons = 128;
constexpr win::UINT kTimeoutMs = 100;
// The layout is that of a 64-bit Explorer: in the button record the state byte is at 8 and the
// pointer-sized data at 16. In the data block the icon's 8 bytes at 24 end exactly at 32.
constexpr std::size_t kButtonBytes = 32, kDataBytes = 32, kRectBytes = 16;
constexpr std::size_t kStateOffset = 8, kDataOffset = 16, kIconOffset = 24;

// Explorer's process opened to read (no write right: nothing is ever written there) and one remote
// buffer the toolbar writes its records into; both released on every path.
struct RemoteBuffer {
  win::HANDLE process = nullptr;
  win::LPVOID address = nullptr;
  RemoteBuffer() = default;
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  ~RemoteBuffer() {
    // The free needs the process handle, so it comes before the handle is closed.
    if (address) win::VirtualFreeEx(process, address, 0, win::MEM_RELEASE);
    if (process) win::CloseHandle(process);
  }
};

// A remote address is only ever a number handed back to ReadProcessMemory.
win::LPCVOID remote(std::uint64_t address) { return reinterpret_cast<win::LPCVOID>(static_cast<std::uintptr_t>(address)); }

// Counts only when the whole record came: TRUE and exactly N bytes.
template <std::size_t N>
bool read_exact(win::HANDLE process, win::LPCVOID address, std::array<std::uint8_t, N>& out) {
  win::SIZE_T got = 0;
  return win::ReadProcessMemory(process, address, out.data(), N, &got) && got == N;
}

// Copies bytes instead of casting a pointer, so alignment does not matter. The offset is not
// checked: offset plus sizeof(T) must stay within N, as 24 + 8 = 32 does for the icon.
template <class T, std::size_t N>
T field(const std::array<std::uint8_t, N>& bytes, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

enum class Answer { kYes, kNo, kTimedOut };

Answer send(win::HWND toolbar, win::UINT msg, win::WPARAM w, win::LPARAM l, win::DWORD_PTR* result) {
  // A stale ERROR_TIMEOUT left by an earlier call would turn a plain failure into kTimedOut and
  // end the whole read.
  win::SetLastError(0);
  if (win::SendMessageTimeoutW(toolbar, msg, w, l, win::SMTO_ABORTIFHUNG, kTimeoutMs, result)) return Answer::kYes;
  return win::GetLastError() == win::ERROR_TIMEOUT ? Answer::kTimedOut : Answer::kNo;
}

win::HWND find_toolbar(win::HWND taskbar) {
  win::HWND notify = win::FindWindowExW(taskbar, nullptr, u"TrayNotifyWnd", nullptr);
  if (!notify) return nullptr;
  win::HWND pager = win::FindWindowExW(notify, nullptr, u"SysPager", nullptr);
  win::HWND toolbar = pager ? win::FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr) : nullptr;
  // A missing pager, or one without a toolbar, falls back to a toolbar directly under
  // TrayNotifyWnd.
  return toolbar ? toolbar : win::FindWindowExW(notify, nullptr, u"ToolbarWindow32", nullptr);
}

// The client rectangle moved to the screen, in 64 bits; none when the result leaves the 32-bit plane.
std::optional<win::RECT> to_screen(win::HWND toolbar, const win::RECT& r) {
  // With the client origin at (1700, 1040), the client rectangle 24, 0, 48, 40 becomes 1724, 1040,
  // 1748, 1080.
  win::POINT origin{0, 0};
  if (!win::ClientToScreen(toolbar, &origin)) return std::nullopt;
  const std::int64_t v[4] = {std::int64_t{origin.x} + r.left, std::int64_t{origin.y} + r.top,
                             std::int64_t{origin.x} + r.right, std::int64_t{origin.y} + r.bottom};
  for (std::int64_t x : v)
    if (x < INT_MIN || x > INT_MAX) return std::nullopt;
  return win::RECT{static_cast<win::LONG>(v[0]), static_cast<win::LONG>(v[1]), static_cast<win::LONG>(v[2]),
                   static_cast<win::LONG>(v[3])};
}

}  // namespace

bool toolbar_rect_sound(const win::RECT& r) {
  // The sides are measured in 64 bits because foreign edges near both 32-bit limits would
  // overflow; 0 to 96 passes, 0 to 97 does not.
  return r.left < r.right && r.top < r.bottom && std::int64_t{r.right} - r.left <= 96 && std::int64_t{r.bottom} - r.top <= 96;
}

std::vector<ToolbarTrayButton> read_tray_toolbar_buttons(win::HWND taskbar) {
  std::vector<ToolbarTrayButton> out;
  win::HWND toolbar = find_toolbar(taskbar);
  if (!toolbar) return out;
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(toolbar, &pid);
  if (!pid) return out;
  RemoteBuffer buffer;
  buffer.process = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_VM_READ | win::PROCESS_VM_OPERATION,
                                    win::FALSE, pid);
  if (!buffer.process) return out;
  buffer.address = win::VirtualAllocEx(buffer.process, nullptr, kButtonBytes, win::MEM_RESERVE | win::MEM_COMMIT, win::PAGE_READWRITE);
  if (!buffer.address) return out;
  const auto remote_buffer = static_cast<win::LPARAM>(reinterpret_cast<std::uintptr_t>(buffer.address));

  win::DWORD_PTR count = 0;
  if (send(toolbar, win::TB_BUTTONCOUNT, 0, 0, &count) != Answer::kYes || count == 0) return out;
  // A time-out ends the whole read: the caller holds the taskbar's lock meanwhile.
  for (std::size_t i = 0; i < std::min<std::size_t>(count, kMaxButtons); ++i) {
    win::DWORD_PTR answered = 0;
    Answer a = send(toolbar, win::TB_GETBUTTON, i, remote_buffer, &answered);
    if (a == Answer::kTimedOut) break;
    std::array<std::uint8_t, kButtonBytes> button{};
    if (a != Answer::kYes || !answered || !read_exact(buffer.process, buffer.address, button)) continue;
    const auto data = field<std::uint64_t>(button, kDataOffset);
    if (data == 0 || (button[kStateOffset] & win::TBSTATE_HIDDEN)) continue;
    std::array<std::uint8_t, kDataBytes> block{};
    // The data value is an address in Explorer, so following it takes another remote read.
    if (!read_exact(buffer.process, remote(data), block)) continue;
    const auto icon = field<std::uint64_t>(block, kIconOffset);
    if (icon == 0) continue;

    // This answer overwrites the button record in the remote buffer; the fields needed from it are
    // already local.
    a = send(toolbar, win::TB_GETITEMRECT, i, remote_buffer, &answered);
    if (a == Answer::kTimedOut) break;
    std::array<std::uint8_t, kRectBytes> rect_bytes{};
    if (a != Answer::kYes || !answered || !read_exact(buffer.process, buffer.address, rect_bytes)) continue;
    const win::RECT client{field<std::int32_t>(rect_bytes, 0), field<std::int32_t>(rect_bytes, 4),
                           field<std::int32_t>(rect_bytes, 8), field<std::int32_t>(rect_bytes, 12)};
    if (!toolbar_rect_sound(client)) continue;
    std::optional<win::RECT> screen = to_screen(toolbar, client);
    if (!screen) continue;
    // The handle is a number from Explorer: only the icon copy, which checks it, may take it.
    files::IconOutcome picture = files::icon_from_hicon_copy(reinterpret_cast<win::HICON>(static_cast<std::uintptr_t>(icon)));
    // Both the outcome and the picture inside it must be present before the double dereference
    // below.
    if (!picture || !*picture) continue;
    out.push_back(ToolbarTrayButton{*screen, **picture});
  }
  return out;
}

}  // namespace shell
