// The session's focus page: foreground, focus, cursor and input-method facts a client reads without a
// round trip, torn reads never seen, and the round trip again for an injected failure, a missing page
// or a session that ended.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/win/com_ptr.h"
#include "platform/win/focus_page.h"
#include "platform/win/imm32.h"
#include "platform/win/kernel32.h"
#include "platform/win/msctf.h"
#include "platform/win/ole32.h"
#include "platform/win/session.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

class FocusPage : public wintest::SessionTest {};

LRESULT plain_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(hwnd, msg, w, l); }

HWND make_window() {
  WNDCLASSW wc;
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = u"FocusPageWindow";
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"FocusPageWindow", u"Focus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, nullptr,
                         nullptr, nullptr, nullptr);
}

// Counts the session's requests `reads` made: 0 when every answer came from the page.
template <class F>
std::uint64_t requests_of(F reads) {
  const std::uint64_t before = sim::requests_answered();
  reads();
  return sim::requests_answered() - before - 1;
}

// Every question the input-method indicator asks, and the cursor, answered without asking the session:
// each change made in the session is on the page once the call that made it returned.
TEST_F(FocusPage, ChangesMadeInTheSessionAreReadWithoutARoundTrip) {
  HWND a = make_window();
  HWND b = make_window();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(SetForegroundWindow(a));
  const HWND ime = ImmGetDefaultIMEWnd(a);  // made by the session on the first question
  ASSERT_NE(ime, nullptr);

  const auto ime_answer = [&](WPARAM command) {
    DWORD_PTR answer = 99;
    EXPECT_TRUE(SendMessageTimeoutW(ime, WM_IME_CONTROL, command, 0, SMTO_ABORTIFHUNG, 50, &answer));
    return answer;
  };
  const auto active_profile = [] {
    ComInit com(COINIT_MULTITHREADED);
    ComPtr<ITfInputProcessorProfileMgr> mgr;
    TF_INPUTPROCESSORPROFILE p{};
    EXPECT_EQ(CoCreateInstance(CLSID_TF_InputProcessorProfiles, nullptr, CLSCTX_INPROC_SERVER, IID_ITfInputProcessorProfileMgr,
                               mgr.put()),
              S_OK);
    if (mgr) {
      EXPECT_EQ(mgr->GetActiveProfile(GUID_TFCAT_TIP_KEYBOARD, &p), S_OK);
    }
    return p;
  };

  EXPECT_EQ(requests_of([&] {
              DWORD pid = 0;
              EXPECT_EQ(GetForegroundWindow(), a);
              EXPECT_EQ(GetWindowThreadProcessId(a, &pid), GetCurrentThreadId());
              EXPECT_EQ(pid, GetCurrentProcessId());
              EXPECT_EQ(ImmGetDefaultIMEWnd(a), ime);
              EXPECT_EQ(ime_answer(IMC_GETOPENSTATUS), 1u);
              EXPECT_EQ(ime_answer(IMC_GETCONVERSIONMODE), static_cast<DWORD_PTR>(IME_CMODE_NATIVE));
              const TF_INPUTPROCESSORPROFILE chinese = active_profile();
              EXPECT_EQ(chinese.dwProfileType, 1u);
              EXPECT_EQ(chinese.langid, 0x0804);
              EXPECT_FALSE(chinese.clsid == GUID{});
              EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(0)), 0x08040804u);
            }),
            0u);

  ASSERT_TRUE(SetForegroundWindow(b));
  ASSERT_EQ(SetFocus(a), b) << "focus left with the foreground";
  ASSERT_TRUE(SetCursorPos(123, 456));
  EXPECT_EQ(requests_of([&] {
              GUITHREADINFO gui{};
              gui.cbSize = sizeof gui;
              ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &gui));
              EXPECT_EQ(gui.hwndActive, b);
              EXPECT_EQ(gui.hwndFocus, a);
              EXPECT_EQ(GetFocus(), a);
              POINT cursor{};
              ASSERT_TRUE(GetCursorPos(&cursor));
              EXPECT_EQ(cursor.x, 123);
              EXPECT_EQ(cursor.y, 456);
            }),
            0u);

  ASSERT_TRUE(sim::set_ime_state(0, sim::ImeState{true, true, false, IME_CMODE_ALPHANUMERIC, {}}));
  EXPECT_EQ(requests_of([&] {
              EXPECT_EQ(ImmGetDefaultIMEWnd(b), ime) << "the same thread's window";
              EXPECT_EQ(ime_answer(IMC_GETOPENSTATUS), 0u);
              EXPECT_EQ(ime_answer(IMC_GETCONVERSIONMODE), static_cast<DWORD_PTR>(IME_CMODE_ALPHANUMERIC));
            }),
            0u);
  ASSERT_TRUE(sim::set_ime_state(0, sim::ImeState{false, true, true, 1, {}}));
  EXPECT_EQ(requests_of([&] { EXPECT_EQ(ImmGetDefaultIMEWnd(b), nullptr) << "no IME window now"; }), 0u);

  // Win+Space moves to the next input method, a plain US layout.
  for (auto [vk, down] : {std::pair{VK_LWIN, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_LWIN, false}})
    ASSERT_TRUE(sim::key(vk, down));
  EXPECT_EQ(requests_of([&] {
              EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(GetCurrentThreadId())), 0x04090409u);
              const TF_INPUTPROCESSORPROFILE english = active_profile();
              EXPECT_EQ(english.dwProfileType, 2u);
              EXPECT_EQ(english.langid, 0x0409);
              EXPECT_EQ(reinterpret_cast<std::uintptr_t>(english.hkl), 0x04090409u);
              EXPECT_TRUE(english.clsid == GUID{});
            }),
            0u);

  ASSERT_TRUE(DestroyWindow(b));
  EXPECT_NE(GetForegroundWindow(), b) << "the foreground moved on with the window gone";
  EXPECT_NE(GetFocus(), b);
}

// A failure injected for a call the page answers is the session's answer until it is used up, so
// each step of a caller can still be failed in tests.
TEST_F(FocusPage, AnInjectedFailureIsAnsweredByTheSession) {
  HWND a = make_window();
  ASSERT_TRUE(SetForegroundWindow(a));
  ASSERT_TRUE(sim::fail_next_calls("GetForegroundWindow", 1, ERROR_ACCESS_DENIED));
  EXPECT_EQ(requests_of([] { EXPECT_EQ(GetKeyboardLayout(0), reinterpret_cast<HKL>(std::uintptr_t{0x08040804})); }), 0u)
      << "the other calls still read the page";
  SetLastError(0);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(requests_of([&] { EXPECT_EQ(GetForegroundWindow(), a); }), 0u) << "used up";
}

// A hung IME window still makes the query wait out its time-out in the session.
TEST_F(FocusPage, AHungImeQueryStillTimesOut) {
  HWND a = make_window();
  ASSERT_TRUE(SetForegroundWindow(a));
  ASSERT_TRUE(sim::set_ime_state(0, sim::ImeState{true, true, true, 1, {static_cast<unsigned>(IMC_GETOPENSTATUS)}}));
  const HWND ime = ImmGetDefaultIMEWnd(a);
  ASSERT_NE(ime, nullptr);
  DWORD_PTR answer = 0;
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutW(ime, WM_IME_CONTROL, IMC_GETOPENSTATUS, 0, SMTO_ABORTIFHUNG, 50, &answer));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_TRUE(SendMessageTimeoutW(ime, WM_IME_CONTROL, IMC_GETCONVERSIONMODE, 0, SMTO_ABORTIFHUNG, 50, &answer));
}

// Without the page (a session of another build, or one that could not make it) every question is a
// round trip again.
TEST_F(FocusPage, AMissingPageFallsBackToTheRoundTrip) {
  const std::string socket = session->running.socket_path();
  session->session.detach();
  ASSERT_EQ(::unlink((session->running.root() + "/winsim-focus").c_str()), 0);
  auto again = win::connect(win::SessionOptions{socket, "", ""});
  ASSERT_TRUE(again) << again.error();
  session->session = std::move(*again);
  HWND a = make_window();
  ASSERT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(requests_of([&] {
              EXPECT_EQ(GetKeyboardLayout(0), reinterpret_cast<HKL>(std::uintptr_t{0x08040804}));
              EXPECT_EQ(GetForegroundWindow(), a);
            }),
            2u);
}

// Once its session ended the page is no longer live: a client learns that the session is gone instead
// of reading the last foreground window for ever.
TEST(FocusPageEnd, ASessionThatEndedIsAskedAndAnswersNothing) {
  auto running = winsim::serve(winsim::Options{});
  ASSERT_TRUE(running) << running.error();
  const std::string root = running->root();
  auto attached = win::connect(win::SessionOptions{running->socket_path(), "", ""});
  ASSERT_TRUE(attached) << attached.error();
  HWND a = make_window();
  ASSERT_TRUE(SetForegroundWindow(a));
  ASSERT_EQ(GetForegroundWindow(), a);
  { winsim::Running ended = std::move(*running); }
  SetLastError(0);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  attached->detach();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// A reader never sees half of one publication and half of another, however fast the writer goes.
TEST(FocusPageSeqlock, AReaderNeverSeesATornWrite) {
  focuspage::Page page{};
  page.live.store(1);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (std::uint32_t n = 1; !done.load(); ++n) {
      focuspage::Facts f;
      f.foreground = f.focus = f.capture = f.layout = n;
      f.cursor_x = f.cursor_y = static_cast<std::int32_t>(n);
      f.foreground_tid = f.focus_tid = n;
      focuspage::publish(page, f);
    }
  });
  int read = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::optional<focuspage::Facts> f = focuspage::read(page);
    if (!f) continue;  // torn every try while the writer ran: the caller asks the session then
    ++read;
    ASSERT_EQ(f->focus, f->foreground);
    ASSERT_EQ(f->capture, f->foreground);
    ASSERT_EQ(f->layout, f->foreground);
    ASSERT_EQ(static_cast<std::uint64_t>(f->cursor_y), f->foreground);
    ASSERT_EQ(f->focus_tid, f->foreground_tid);
  }
  done = true;
  writer.join();
  EXPECT_GT(read, 0);
  focuspage::end(page);
  EXPECT_FALSE(focuspage::read(page)) << "not live";
}

}  // namespace
