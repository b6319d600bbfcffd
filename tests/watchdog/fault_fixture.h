// The stage of the watchdog fault tests: a simulated session with the watchdog installed beside the
// main program's image path, the test stand-in for the main program, and the look of the taskbar and
// desktop icons to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/shell/sim_session.h"
#include "tests/base/eventually.h"
#include "tests/watchdog/child_process.h"

namespace watchdog_test {

inline constexpr char16_t kProgramFolder[] = u"C:\\Program Files\\Orvelane";
inline constexpr char16_t kLog[] = u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test\\logs\\system-state-recovery.log";

struct WindowLook {
  win::LONG ex_style = 0;
  bool layered = false;
  win::COLORREF key = 0;
  win::BYTE alpha = 255;
  win::DWORD flags = 0;
  bool operator==(const WindowLook&) const = default;
};

struct DesktopLook {
  std::vector<WindowLook> taskbars;
  win::UINT appbar_state = 0;
  bool icons_visible = true;
  bool operator==(const DesktopLook&) const = default;
};

// Readable in a failed comparison.
inline void PrintTo(const DesktopLook& d, std::ostream* os) {
  for (const WindowLook& l : d.taskbars)
    *os << "{ex 0x" << std::hex << l.ex_style << std::dec << (l.layered ? " layered" : "") << " alpha " << int{l.alpha}
        << " flags " << l.flags << "} ";
  *os << "appbar " << d.appbar_state << (d.icons_visible ? " icons shown" : " icons hidden");
}

// Some process of the session has opened `pid` to wait for its end.
inline bool waited_on(pid_t pid) {
  return test_support::eventually([pid] {
    for (auto [opened, access] : win::sim::process_opens())
      if (opened == static_cast<win::DWORD>(pid) && (access & win::SYNCHRONIZE)) return true;
    return false;
  });
}

inline std::vector<win::HWND> taskbar_windows() {
  std::vector<win::HWND> out;
  if (win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr)) out.push_back(primary);
  win::HWND after = nullptr;
  while (win::HWND w = win::FindWindowExW(nullptr, after, u"Shell_SecondaryTrayWnd", nullptr)) {
    out.push_back(w);
    after = w;
  }
  return out;
}

inline DesktopLook desktop_look() {
  DesktopLook d;
  for (win::HWND w : taskbar_windows()) {
    WindowLook l;
    l.ex_style = win::GetWindowLongW(w, win::GWL_EXSTYLE);
    l.layered = win::GetLayeredWindowAttributes(w, &l.key, &l.alpha, &l.flags);
    if (!l.layered) l.key = 0, l.alpha = 255, l.flags = 0;
    d.taskbars.push_back(l);
  }
  win::APPBARDATA data;
  data.hWnd = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  d.appbar_state = static_cast<win::UINT>(win::SHAppBarMessage(win::ABM_GETSTATE, &data));
  d.icons_visible = win::IsWindowVisible(win::sim::desktop_list_view()) != 0;
  return d;
}

inline bool any_taskbar_hidden() {
  for (const auto& l : desktop_look().taskbars) {
    if ((l.ex_style & 0x08080020) == 0x08080020 && l.layered && l.alpha == 0) return true;
  }
  return false;
}

class WatchdogFaults : public shell_test::SimSession {
 protected:
  void SetUp() override {
    SimSession::SetUp();
    if (HasFatalFailure()) return;
    const char* bin = std::getenv("ORVELANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    bin_dir_ = bin;
    win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);  // a secondary taskbar too
    // Some state of the user's own that every restore must bring back unchanged.
    win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
    win::SetWindowLongW(primary, win::GWL_EXSTYLE, win::GetWindowLongW(primary, win::GWL_EXSTYLE) | win::WS_EX_LAYERED);
    win::SetLayeredWindowAttributes(primary, 0x00102030, 230, win::LWA_ALPHA);
    win::APPBARDATA data;
    data.hWnd = primary;
    data.lParam = win::ABS_ALWAYSONTOP;
    win::SHAppBarMessage(win::ABM_SETSTATE, &data);
  }

  void install_watchdog() {
    std::filesystem::path folder = host(kProgramFolder);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(bin_dir_ / "orvelane-system-state-watchdog",
                                    folder / "orvelane-system-state-watchdog.exe");
  }

  std::unique_ptr<ChildProcess> start_main(const std::vector<std::string>& steps) {
    std::vector<std::string> args{utf8(shell_test::kAppData)};
    args.insert(args.end(), steps.begin(), steps.end());
    auto child = std::make_unique<ChildProcess>((bin_dir_ / "recovery_test_main").string(), args);
    EXPECT_TRUE(child->started());
    return child;
  }

  std::unique_ptr<ChildProcess> run_watchdog(const std::vector<std::string>& args) {
    auto child = std::make_unique<ChildProcess>((bin_dir_ / "orvelane-system-state-watchdog").string(), args);
    EXPECT_TRUE(child->started());
    return child;
  }

  // Waits until `done()` holds, within `limit`.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return test_support::eventually(done, limit);
  }
  // The watchdog's restore is over once the marker is gone and its "restore" line is written.
  bool wait_for_restore(std::size_t restore_lines = 1) {
    return eventually([&] { return !exists(shell_test::kMarker) && log_lines("restore").size() >= restore_lines; });
  }

  // The log lines with the tag, without their time.
  std::vector<std::string> log_lines(const std::string& tag) {
    std::vector<std::string> out;
    std::string text = exists(kLog) ? read_host(kLog) : std::string();
    std::string needle = " [" + tag + "] ";
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      if (auto at = line.find(needle); at != std::string::npos) out.push_back(line.substr(at + needle.size()));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  std::filesystem::path bin_dir_;
};

}  // namespace watchdog_test
