// UI Automation over the session: elements under a point, the control-view walker, properties and
// runtime ids, searches with property conditions, the invoke pattern, stale elements and the failure
// controls; and the session's other controls the shell and dock rely on (keys with the extended flag,
// double-click settings, cloaking, the foreground lock, file dialogs).
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/win/com_ptr.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/uiautomation.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

// Checks the automation tree of the simulated desktop, then some input and window controls. The
// Automation fixture starts the session, puts two files on the Desktop and creates the client
// object; tests reach an element by point, from the root or by window handle, and read it through
// the fixture's static helpers. Strings come back as BSTRs that the reader owns, so they pass
// through text, which copies by stored length, turns null into an empty string and frees the
// original. The Controls tests need only the session and no automation client.
std::u16string text(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

class Automation : public wintest::SessionTest {
 protected:
  // The session has to run first, because host_path translates a path inside it. The files are in
  // place before any element is asked for.
  void SetUp() override {
    SessionTest::SetUp();
    // Two icons on the desktop.
    for (const char* name : {"a.txt", "b.txt"}) {
      auto host = sim::host_path(u"C:\\Users\\user\\Desktop");
      ASSERT_TRUE(host.has_value());
      std::filesystem::create_directories(*host);
      // The temporary stream closes at the end of the statement, so the file is complete on disk.
      // Its content is its own name.
      std::ofstream(std::filesystem::path(*host) / name) << name;
    }
    ASSERT_TRUE(com_.succeeded());
    ASSERT_EQ(CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation, uia_.put()), S_OK);
  }
  void TearDown() override {
    // Releases the client while the session it talks to is still up.
    uia_.reset();
    SessionTest::TearDown();
  }

  // A failed lookup is recorded and an empty pointer returned, so callers that go on to use the
  // element count on a hit.
  ComPtr<IUIAutomationElement> at(POINT p) {
    ComPtr<IUIAutomationElement> e;
    EXPECT_EQ(uia_->ElementFromPoint(p, reinterpret_cast<IUIAutomationElement**>(e.put())), S_OK);
    return e;
  }
  static int control_type(IUIAutomationElement* e) {
    CONTROLTYPEID t = 0;
    EXPECT_EQ(e->get_CurrentControlType(&t), S_OK);
    return t;
  }
  static std::u16string class_name(IUIAutomationElement* e) {
    BSTR b = nullptr;
    EXPECT_EQ(e->get_CurrentClassName(&b), S_OK);
    return text(b);
  }
  static std::u16string name(IUIAutomationElement* e) {
    BSTR b = nullptr;
    EXPECT_EQ(e->get_CurrentName(&b), S_OK);
    return text(b);
  }

  // Declared before uia_ because members are destroyed in reverse order: COM has to outlive the
  // interface pointer.
  ComInit com_{COINIT_MULTITHREADED};
  ComPtr<IUIAutomation> uia_;
};

TEST_F(Automation, IconsAreListItemsWhereTheViewDrawsThemAndEmptySpaceIsTheListView) {
  auto icon = at({48, 48});
  ASSERT_TRUE(icon);
  EXPECT_EQ(control_type(icon.get()), UIA_ListItemControlTypeId);
  EXPECT_EQ(name(icon.get()), u"a.txt");
  RECT r{};
  ASSERT_EQ(icon->get_CurrentBoundingRectangle(&r), S_OK);
  // The icon covers 10 to 86 both ways, 76 pixels square, so the point 48,48 is its centre. The
  // second icon is hit 80 pixels lower, at 128.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right, 86);
  EXPECT_EQ(r.bottom, 86);
  EXPECT_EQ(name(at({48, 128}).get()), u"b.txt");

  auto empty = at({1000, 800});
  EXPECT_EQ(class_name(empty.get()), u"SysListView32");
  EXPECT_EQ(control_type(empty.get()), UIA_ListControlTypeId);
  // Only the list has a window; this handle ties the element back to the real list view.
  UIA_HWND hwnd = nullptr;
  ASSERT_EQ(empty->get_CurrentNativeWindowHandle(&hwnd), S_OK);
  EXPECT_EQ(hwnd, sim::desktop_list_view());

  // Hidden icons: no items, the point is the desktop's view behind them.
  ShowWindow(sim::desktop_list_view(), SW_HIDE);
  // With the list hidden the same point falls through to its parent window.
  EXPECT_EQ(class_name(at({48, 48}).get()), u"SHELLDLL_DefView");
}

TEST_F(Automation, TheControlViewWalkerClimbsToTheRoot) {
  ComPtr<IUIAutomationTreeWalker> walker;
  ASSERT_EQ(uia_->get_ControlViewWalker(reinterpret_cast<IUIAutomationTreeWalker**>(walker.put())), S_OK);
  ComPtr<IUIAutomationElement> e = at({48, 48});
  std::vector<std::u16string> chain;
  // The root has no parent: the walker then answers S_OK with null, which ends the loop.
  while (e) {
    chain.push_back(class_name(e.get()));
    ComPtr<IUIAutomationElement> parent;
    ASSERT_EQ(walker->GetParentElement(e.get(), reinterpret_cast<IUIAutomationElement**>(parent.put())), S_OK);
    // The parent replaces the child, so only one element of the chain is held at a time.
    e = std::move(parent);
  }
  // The chain from the inside out: the icon has no window class and gives an empty name, and
  // #32769 is the class of the desktop window itself.
  EXPECT_EQ(chain, (std::vector<std::u16string>{u"", u"SysListView32", u"SHELLDLL_DefView", u"Progman", u"#32769"}));

  ComPtr<IUIAutomationElement> list = at({1000, 800}), first, second;
  ASSERT_EQ(walker->GetFirstChildElement(list.get(), reinterpret_cast<IUIAutomationElement**>(first.put())), S_OK);
  EXPECT_EQ(name(first.get()), u"a.txt");
  ASSERT_EQ(walker->GetNextSiblingElement(first.get(), reinterpret_cast<IUIAutomationElement**>(second.put())), S_OK);
  EXPECT_EQ(name(second.get()), u"b.txt");
}

TEST_F(Automation, FindAllWithPropertyConditionsRuntimeIdsAndInvoke) {
  ComPtr<IUIAutomationElement> root;
  ASSERT_EQ(uia_->GetRootElement(reinterpret_cast<IUIAutomationElement**>(root.put())), S_OK);
  // The vt tag says which member of the union holds the value, and it has to fit the property: a
  // 32-bit integer for the control type, a BSTR for the name.
  VARIANT type;
  type.vt = VT_I4;
  type.lVal = UIA_ListItemControlTypeId;
  ComPtr<IUIAutomationCondition> items;
  ASSERT_EQ(uia_->CreatePropertyCondition(UIA_ControlTypePropertyId, type,
                                          reinterpret_cast<IUIAutomationCondition**>(items.put())),
            S_OK);
  ComPtr<IUIAutomationElementArray> found;
  ASSERT_EQ(root->FindAll(TreeScope_Descendants, items.get(), reinterpret_cast<IUIAutomationElementArray**>(found.put())), S_OK);
  int n = 0;
  ASSERT_EQ(found->get_Length(&n), S_OK);
  EXPECT_EQ(n, 2);

  // Name and type together; FindFirst of a name that is not there answers null.
  VARIANT b_name;
  b_name.vt = VT_BSTR;
  b_name.bstrVal = SysAllocString(u"b.txt");
  ComPtr<IUIAutomationCondition> named, both;
  ASSERT_EQ(uia_->CreatePropertyCondition(UIA_NamePropertyId, b_name, reinterpret_cast<IUIAutomationCondition**>(named.put())), S_OK);
  // The string is freed as soon as the condition exists; the searches below still match by it, so
  // the condition does not lean on the caller's variant.
  VariantClear(&b_name);
  ASSERT_EQ(uia_->CreateAndCondition(items.get(), named.get(), reinterpret_cast<IUIAutomationCondition**>(both.put())), S_OK);
  ComPtr<IUIAutomationElement> b;
  // The subtree scope takes in the root element itself as well as everything below it.
  ASSERT_EQ(root->FindFirst(TreeScope_Subtree, both.get(), reinterpret_cast<IUIAutomationElement**>(b.put())), S_OK);
  ASSERT_TRUE(b);
  EXPECT_EQ(name(b.get()), u"b.txt");
  ComPtr<IUIAutomationElement> none;
  // The same condition is tried twice. Under the list view it finds the icon; under the icon,
  // which has no children, it succeeds with null. The S_OK alone therefore does not say that
  // something was found.
  ASSERT_EQ(at({1000, 800})->FindFirst(TreeScope_Children, named.get(), reinterpret_cast<IUIAutomationElement**>(none.put())), S_OK);
  EXPECT_TRUE(none);
  ASSERT_EQ(b->FindFirst(TreeScope_Children, named.get(), reinterpret_cast<IUIAutomationElement**>(none.put())), S_OK);
  EXPECT_FALSE(none);

  // The array belongs to the caller and is destroyed below.
  SAFEARRAY* id = nullptr;
  ASSERT_EQ(b->GetRuntimeId(&id), S_OK);
  LONG lo = 0, hi = 0, first = 0;
  SafeArrayGetLBound(id, 1, &lo);
  SafeArrayGetUBound(id, 1, &hi);
  SafeArrayGetElement(id, &lo, &first);
  // Both bounds are inclusive, hence the + 1: the id has four parts.
  EXPECT_EQ(hi - lo + 1, 4);
  EXPECT_EQ(first, 42);
  SafeArrayDestroy(id);

  ComPtr<IUnknown> pattern;
  // The pattern arrives as a bare IUnknown and has to be queried for the invoke interface.
  ASSERT_EQ(b->GetCurrentPattern(UIA_InvokePatternId, reinterpret_cast<IUnknown**>(pattern.put())), S_OK);
  ComPtr<IUIAutomationInvokePattern> invoke;
  ASSERT_EQ(pattern.query(IID_IUIAutomationInvokePattern, &invoke), S_OK);
  EXPECT_EQ(invoke->Invoke(), S_OK);
  EXPECT_EQ(sim::uia_invocations(), std::vector<std::u16string>{u"b.txt"});
  // The list view has no invoke pattern.
  ASSERT_EQ(at({1000, 800})->GetCurrentPattern(UIA_InvokePatternId, reinterpret_cast<IUnknown**>(pattern.put())), S_OK);
  EXPECT_FALSE(pattern);
}

TEST_F(Automation, StaleElementsAndFailureControls) {
  // Taken before the restart, so it refers to a view that no longer exists when it is read.
  auto icon = at({48, 48});
  ASSERT_TRUE(sim::explorer_restart());
  CONTROLTYPEID t = 0;
  EXPECT_EQ(icon->get_CurrentControlType(&t), UIA_E_ELEMENTNOTAVAILABLE);

  ASSERT_TRUE(sim::set_uia_failure("ControlType", E_FAIL));
  // Only the property read fails: the element itself is still found, as at checks for S_OK.
  EXPECT_EQ(at({48, 48})->get_CurrentControlType(&t), E_FAIL);
  ASSERT_TRUE(sim::set_uia_failure("ElementFromPoint", E_INVALIDARG));
  ComPtr<IUIAutomationElement> e;
  EXPECT_EQ(uia_->ElementFromPoint({48, 48}, reinterpret_cast<IUIAutomationElement**>(e.put())), E_INVALIDARG);
  // After this call the point lookup that has just failed works again.
  ASSERT_TRUE(sim::set_uia_failure("", 0));
  EXPECT_EQ(uia_->ElementFromPoint({48, 48}, reinterpret_cast<IUIAutomationElement**>(e.put())), S_OK);
  ASSERT_TRUE(sim::set_uia_failure("create", E_FAIL));
  ComPtr<IUIAutomation> another;
  // The failure hits the making of a new client; the existing uia_ is not involved.
  EXPECT_EQ(CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation, another.put()), E_FAIL);
}

// A read asked again answers the tree as it is now: after a change made elsewhere (another thread, the
// session's command line, a file put on the Desktop by another program, which the session does not
// count), for reads of windows, taskbar buttons, the desktop's children in z-order and the icons. A
// read repeated with nothing changed asks nothing, but the icons' are asked each time.
TEST_F(Automation, ReadsAskedAgainAnswerTheTreeAsItIsNow) {
  auto a = sim::start_program(wintest::program(u"alpha.exe", u"Alpha"));
  auto b = sim::start_program(wintest::program(u"beta.exe", u"Beta"));
  ASSERT_TRUE(a && b);
  ComPtr<IUIAutomationElement> root, tray, window;
  ASSERT_EQ(uia_->GetRootElement(reinterpret_cast<IUIAutomationElement**>(root.put())), S_OK);
  ASSERT_EQ(uia_->ElementFromHandle(FindWindowW(u"Shell_TrayWnd", nullptr), reinterpret_cast<IUIAutomationElement**>(tray.put())), S_OK);
  ASSERT_EQ(uia_->ElementFromHandle(a->hwnd, reinterpret_cast<IUIAutomationElement**>(window.put())), S_OK);
  ComPtr<IUIAutomationCondition> all;
  // Matches everything, so names does its own filtering and reads each element's type and name one
  // by one.
  ASSERT_EQ(uia_->CreateTrueCondition(reinterpret_cast<IUIAutomationCondition**>(all.put())), S_OK);
  // Joins the names in the order found, for example a.txt|b.txt|, so the text changes with the
  // order as well as with the content. Type 0 turns the filter off.
  const auto names = [&](IUIAutomationElement* under, TreeScope scope, CONTROLTYPEID type) {
    ComPtr<IUIAutomationElementArray> found;
    EXPECT_EQ(under->FindAll(scope, all.get(), reinterpret_cast<IUIAutomationElementArray**>(found.put())), S_OK);
    int n = 0;
    if (found) found->get_Length(&n);
    std::u16string out;
    for (int i = 0; i < n; ++i) {
      ComPtr<IUIAutomationElement> e;
      found->GetElement(i, reinterpret_cast<IUIAutomationElement**>(e.put()));
      if (!type || control_type(e.get()) == type) out += name(e.get()) + u"|";
    }
    return out;
  };
  // One kind of read with a change that must alter its answer. The field kept tells whether a
  // repeated read may be answered without asking the session.
  struct Case {
    const char* what;
    std::function<std::u16string()> read;
    std::function<void()> change;
    bool kept;
  };
  const Case cases[] = {
      {"a window's name", [&] { return name(window.get()); }, [&] { ASSERT_TRUE(sim::set_window_title(a->hwnd, u"Alpha 2")); }, true},
      {"the taskbar's buttons", [&] { return names(tray.get(), TreeScope_Descendants, UIA_ButtonControlTypeId); },
       [&] { ASSERT_TRUE(sim::set_taskbar_button(b->hwnd, {u"beta - 3 条新消息", std::nullopt, u"", u""})); }, true},
      {"the desktop's children, z-order only", [&] { return names(root.get(), TreeScope_Children, 0); },
       [&] {
         // Made on another thread and joined at once, so the change is complete before the next
         // read and yet does not come from the reading thread.
         std::thread([&] { SetWindowPos(a->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }).join();
       },
       true},
      {"the icons, a file put on the Desktop", [&] { return names(root.get(), TreeScope_Descendants, UIA_ListItemControlTypeId); },
       [&] { std::ofstream(std::filesystem::path(*sim::host_path(u"C:\\Users\\user\\Desktop")) / "c.txt") << "c"; }, false},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, since all the cases share the same lines.
    SCOPED_TRACE(c.what);
    const std::u16string before = c.read();
    const std::uint64_t asked = sim::requests_answered();
    EXPECT_EQ(c.read(), before);
    if (c.kept) {
      // Asking for the count is itself a request. If it was 40 before, a repeated read that asks
      // nothing makes it 41.
      EXPECT_EQ(sim::requests_answered(), asked + 1) << "only the count itself was asked";
    }
    c.change();
    // The change has to show on the very next read, with no message pumping or waiting in between.
    EXPECT_NE(c.read(), before);
  }
}

using Controls = wintest::SessionTest;

TEST_F(Controls, GenericModifierCodesFollowTheExtendedFlag) {
  // The arguments are the key, whether it goes down, and the extended flag. With the flag, the
  // generic Alt code means the right Alt key.
  ASSERT_TRUE(sim::key(VK_MENU, true, true));
  // Bit 0x8000 is set while the key is down. The generic code reports it as well as the one for
  // the right side.
  EXPECT_TRUE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  EXPECT_FALSE(GetAsyncKeyState(VK_LMENU) & 0x8000);
  EXPECT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
  // The release carries the same flag, so that it lets go of the right key.
  ASSERT_TRUE(sim::key(VK_MENU, false, true));
  EXPECT_FALSE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  // Without the flag the generic code means the left key.
  ASSERT_TRUE(sim::key(VK_CONTROL, true));
  EXPECT_TRUE(GetAsyncKeyState(VK_LCONTROL) & 0x8000);

  // A keyboard hook sees the flag and every repeated down.
  static std::vector<std::pair<DWORD, DWORD>> seen;
  seen.clear();
  HHOOK hook = SetWindowsHookExW(
      WH_KEYBOARD_LL,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
        // Alt arrives as WM_SYSKEYDOWN, not WM_KEYDOWN, so both are accepted. Of the flags only
        // the extended bit is kept, which makes the comparison below exact.
        if (w == WM_KEYDOWN || w == WM_SYSKEYDOWN) seen.emplace_back(k->vkCode, k->flags & LLKHF_EXTENDED);
        return CallNextHookEx(nullptr, code, w, l);
      },
      nullptr, 0);
  ASSERT_TRUE(hook);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim::key(VK_MENU, true, true));
  // A low-level hook is called on the thread that installed it, and only while that thread handles
  // messages, so the presses are not seen without pumping.
  ASSERT_TRUE(wintest::pump_until([] { return seen.size() == 3; }));
  // The hook sees the generic code as it was sent, not the right-hand one.
  EXPECT_EQ(seen.front(), (std::pair<DWORD, DWORD>{VK_MENU, LLKHF_EXTENDED}));
  UnhookWindowsHookEx(hook);
}

TEST_F(Controls, DoubleClickSettingsCloakingAndTheForegroundLock) {
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
  ASSERT_TRUE(sim::set_double_click(320, 6, 2));
  EXPECT_EQ(GetDoubleClickTime(), 320u);
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 6);
  EXPECT_EQ(GetSystemMetrics(SM_CYDOUBLECLK), 2);

  auto app = sim::start_program(wintest::program(u"app.exe"));
  ASSERT_TRUE(app.has_value());
  // Starts at a value that is not zero, so the 0 checked below must have been written by the call.
  DWORD cloaked = 7;
  ASSERT_EQ(DwmGetWindowAttribute(app->hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked), S_OK);
  EXPECT_EQ(cloaked, 0u);
  ASSERT_TRUE(sim::set_cloaked(app->hwnd, true));
  ASSERT_EQ(DwmGetWindowAttribute(app->hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked), S_OK);
  EXPECT_NE(cloaked, 0u);

  // Started last, so this window is the one in front when the lock is set.
  auto other = sim::start_program(wintest::program(u"other.exe"));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), true));
  EXPECT_FALSE(SetForegroundWindow(app->hwnd));
  // Under the lock, going topmost is still allowed and counted, but it does not bring the window
  // to the foreground even though activation was not ruled out in the flags.
  SetWindowPos(app->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetForegroundWindow(), other->hwnd);
  EXPECT_EQ(sim::topmost_changes(app->hwnd), 1u);
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), false));
  EXPECT_TRUE(SetForegroundWindow(app->hwnd));
  EXPECT_EQ(GetForegroundWindow(), app->hwnd);

  // A file dialog's list view is not the desktop's; closing the last window leaves the desktop in front.
  auto dialog = sim::open_file_dialog(app->pid);
  ASSERT_TRUE(dialog.has_value());
  // The dialog nests the same two window classes as the desktop, so finding a SysListView32 under
  // a SHELLDLL_DefView does not prove that it is the desktop's.
  EXPECT_NE(FindWindowExW(FindWindowExW(*dialog, nullptr, u"SHELLDLL_DefView", nullptr), nullptr, u"SysListView32", nullptr),
            nullptr);
  // Both programs have to go: while one still has a window, the desktop is not the last thing
  // left.
  ASSERT_TRUE(sim::exit_program(app->pid, 0));
  ASSERT_TRUE(sim::exit_program(other->pid, 0));
  EXPECT_EQ(GetForegroundWindow(), FindWindowW(u"Progman", nullptr));
}

}  // namespace
