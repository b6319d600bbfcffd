// Another process's memory (Explorer's): allocation, reads that stop at unmapped bytes, the access
// rights each call needs, and the notification toolbar writing its records there.
#include <array>
#include <cstring>

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

// Exercises the memory of the process that owns the Shell_TrayWnd window. The fixture finds that
// process through the window and opens it with the rights a test asks for; the test then allocates
// a block there, copies bytes back into local buffers and checks the result, the last error and
// the count copied. The toolbar test adds a step in between: the block's address goes out as a
// message's LPARAM, the toolbar fills the block, and only then is it read.
class ProcessMemory : public wintest::SessionTest {
 protected:
  DWORD explorer_pid() {
    DWORD pid = 0;
    GetWindowThreadProcessId(FindWindowW(u"Shell_TrayWnd", nullptr), &pid);
    return pid;
  }
  // Looks the process up again on each call and hands the caller a handle to close.
  HANDLE open_explorer(DWORD access) { return OpenProcess(access, FALSE, explorer_pid()); }
};

// Reading needs PROCESS_VM_READ; VirtualAllocEx and VirtualFreeEx need PROCESS_VM_OPERATION.
constexpr DWORD kReadRights = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ | PROCESS_VM_OPERATION;

// The sum is done on integers because the address belongs to the other process; it may be passed
// to ReadProcessMemory but not dereferenced here.
LPCVOID at(LPVOID base, std::uintptr_t offset) { return reinterpret_cast<LPCVOID>(reinterpret_cast<std::uintptr_t>(base) + offset); }

TEST_F(ProcessMemory, ReadsStopAtUnmappedBytesAndReportWhatTheyCopied) {
  HANDLE p = open_explorer(kReadRights);
  ASSERT_TRUE(p);
  LPVOID base = VirtualAllocEx(p, nullptr, 32, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_TRUE(base);
  std::array<std::uint8_t, 48> buf;
  // A filler other than zero, so that a zero in buf[0] later proves the read wrote it; got starts
  // at 99 for the same reason.
  buf.fill(0xAA);
  SIZE_T got = 99;
  EXPECT_TRUE(ReadProcessMemory(p, base, buf.data(), 32, &got));
  EXPECT_EQ(got, 32u);
  EXPECT_EQ(buf[0], 0) << "committed memory starts zeroed";

  struct Case {
    std::uintptr_t offset;
    SIZE_T size, copied;
  };
  // The 32 bytes asked for are rounded up to a page of 0x1000. A read of 48 bytes at 0x1000 - 16
  // finds 16 mapped bytes and copies those; one starting at 0x1000 finds none.
  const Case partial[] = {
      {0x1000 - 16, 48, 16},  // runs off the end of the (page-sized) region
      {0x1000, 8, 0},         // the gap after it
  };
  for (const Case& c : partial) {
    // Cleared so that the code checked below comes from this read and not from the previous round.
    SetLastError(0);
    EXPECT_FALSE(ReadProcessMemory(p, at(base, c.offset), buf.data(), c.size, &got)) << c.offset;
    EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
    EXPECT_EQ(got, c.copied);
  }

  // MEM_RELEASE takes size 0 and frees the whole region. Afterwards a read copies nothing, and a
  // second release fails with a different code from the read's.
  EXPECT_TRUE(VirtualFreeEx(p, base, 0, MEM_RELEASE));
  EXPECT_FALSE(ReadProcessMemory(p, base, buf.data(), 4, &got));
  EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(VirtualFreeEx(p, base, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  CloseHandle(p);
}

TEST_F(ProcessMemory, EachCallNeedsItsRightAndTheSessionRecordsWhatWasAsked) {
  HANDLE full = open_explorer(kReadRights);
  LPVOID base = VirtualAllocEx(full, nullptr, 16, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_TRUE(base);
  // These two handles each lack something: query has neither memory right, no_read may allocate
  // and free but not read.
  HANDLE query = open_explorer(PROCESS_QUERY_LIMITED_INFORMATION);
  HANDLE no_read = open_explorer(PROCESS_VM_OPERATION);
  std::uint8_t b[4];
  SIZE_T got = 0;
  EXPECT_FALSE(VirtualAllocEx(query, nullptr, 16, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(VirtualFreeEx(query, base, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadProcessMemory(no_read, base, b, 4, &got));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The same address and size work through the full handle, so the refusals above come from the
  // rights alone.
  EXPECT_TRUE(ReadProcessMemory(full, base, b, 4, &got));

  auto opens = sim::process_opens();
  ASSERT_GE(opens.size(), 3u);
  // Counted from the end, since earlier opens may be in the list: full, query and no_read were
  // opened in that order, so full is third from last.
  EXPECT_EQ(opens[opens.size() - 3], std::make_pair(explorer_pid(), kReadRights));
  EXPECT_EQ(opens.back(), std::make_pair(explorer_pid(), PROCESS_VM_OPERATION));
  for (HANDLE h : {full, query, no_read}) CloseHandle(h);
}

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

TEST_F(ProcessMemory, TheNotificationToolbarWritesItsButtonsAndRectanglesIntoExplorersMemory) {
  WNDCLASSW wc;
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = u"MemoryTrayOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"MemoryTrayOwner", u"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HICON icon = LoadIconW(nullptr, u"app");
  for (UINT id : {1u, 2u}) {
    NOTIFYICONDATAW nid;
    nid.hWnd = owner;
    nid.uID = id;
    nid.uFlags = NIF_ICON | NIF_STATE;
    nid.hIcon = icon;
    // Icon 1 sets the hidden bit in both state and mask; icon 2 has an empty mask and stays
    // visible. They become buttons 0 and 1.
    nid.dwState = nid.dwStateMask = id == 1 ? NIS_HIDDEN : 0;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  }
  HWND notify = FindWindowExW(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr, u"TrayNotifyWnd", nullptr);
  // FindWindowExW looks at direct children only, so the path is walked one level at a time.
  HWND bar = FindWindowExW(FindWindowExW(notify, nullptr, u"SysPager", nullptr), nullptr, u"ToolbarWindow32", nullptr);
  ASSERT_TRUE(bar);
  HANDLE p = open_explorer(kReadRights);
  LPVOID remote = VirtualAllocEx(p, nullptr, 32, MEM_COMMIT, PAGE_READWRITE);
  const auto l = static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(remote));
  DWORD_PTR r = 0;
  ASSERT_TRUE(SendMessageTimeoutW(bar, TB_BUTTONCOUNT, 0, 0, SMTO_ABORTIFHUNG, 100, &r));
  EXPECT_EQ(r, 2u) << "the hidden button counts";

  std::array<std::uint8_t, 32> button{}, data{};
  std::array<std::uint8_t, 16> rect{};
  SIZE_T got = 0;
  // Every request writes to the same remote block, so the record is copied out before the next
  // message overwrites it.
  auto read_button = [&](WPARAM i) {
    EXPECT_TRUE(SendMessageTimeoutW(bar, TB_GETBUTTON, i, l, SMTO_ABORTIFHUNG, 100, &r) && r == 1);
    EXPECT_TRUE(ReadProcessMemory(p, remote, button.data(), 32, &got));
  };
  read_button(0);
  // Byte 8 of the 64-bit button record is its state, after two 32-bit fields; the 64-bit data
  // value starts at byte 16.
  EXPECT_TRUE(button[8] & TBSTATE_HIDDEN);
  EXPECT_TRUE(SendMessageTimeoutW(bar, TB_GETITEMRECT, 0, l, SMTO_ABORTIFHUNG, 100, &r));
  EXPECT_EQ(r, 0u) << "a hidden button has no rectangle";

  read_button(1);
  EXPECT_EQ(button[8], TBSTATE_ENABLED);
  std::uint64_t dw_data = 0;
  std::memcpy(&dw_data, button.data() + 16, 8);
  // The data value is itself an address in Explorer, so following it takes a second remote read.
  // The owner window sits at offset 0 of that record and the icon handle at 24.
  ASSERT_TRUE(ReadProcessMemory(p, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(dw_data)), data.data(), 32, &got));
  std::uint64_t held = 0, window = 0;
  std::memcpy(&window, data.data(), 8);
  std::memcpy(&held, data.data() + 24, 8);
  EXPECT_EQ(window, reinterpret_cast<std::uintptr_t>(owner));
  EXPECT_EQ(held, reinterpret_cast<std::uintptr_t>(icon));

  ASSERT_TRUE(SendMessageTimeoutW(bar, TB_GETITEMRECT, 1, l, SMTO_ABORTIFHUNG, 100, &r) && r == 1);
  ASSERT_TRUE(ReadProcessMemory(p, remote, rect.data(), 16, &got));
  std::int32_t ltrb[4];
  std::memcpy(ltrb, rect.data(), 16);
  EXPECT_EQ(ltrb[0], 0) << "client coordinates; the hidden button takes no room";
  EXPECT_EQ(ltrb[2] - ltrb[0], 24);
  EXPECT_EQ(ltrb[3] - ltrb[1], 40);

  // The message itself is still answered; the refusal shows only in r.
  EXPECT_TRUE(SendMessageTimeoutW(bar, TB_GETBUTTON, 1, 0x0BAD0000, SMTO_ABORTIFHUNG, 100, &r));
  EXPECT_EQ(r, 0u) << "an unmapped buffer is refused";
  CloseHandle(p);
}

}  // namespace
