// Stand-in for the main program in the watchdog fault tests: attaches to the session as
// orvelane-rireririv.exe, runs the recovery steps named on its command line, reports each on stdout,
// and at "wait" blocks until its standard input closes (or it is killed).
//   recovery_test_main <app data dir> <step>...   steps: start hide-taskbar show-taskbar hide-icons
//                                                 show-icons wait exit-restore storm app-bar
//                                                 release-app-bar
// "app-bar" reserves a 30 px strip at the top of the primary monitor for a window of its own through the
// program's AppBar helper, named in the marker first as the bars' are; "release-app-bar" gives it back.
// "storm" hides and shows the taskbar six times, ending shown ("change N ok" each), while another
// thread reveals it for the overflow flyout and tray reads from then on until the process ends.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "shell/app_bar.h"
#include "shell/recovery_session.h"
#include "shell/system_state_guard.h"
#include "shell/tray_icons.h"
#include "shell/tray_watcher.h"
#include "tests/base/eventually.h"

namespace {

void report(const std::string& step, const base::Status& status) {
  std::string line = step + (status ? " ok" : " error: " + status.error()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

base::Status as_status(const base::Result<shell::DesktopIconState, shell::DesktopIconError>& r) {
  if (r) return base::ok();
  return base::err(shell::format_desktop_icon_error(r.error()));
}

template <class T>
base::Status as_status(const base::Result<T>& r) {
  if (r) return base::ok();
  return base::err(r.error());
}

// The look of a hidden taskbar made reachable for UI Automation: layered at alpha 0, not transparent.
bool revealed_now() {
  win::HWND taskbar = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  const win::LONG ex = win::GetWindowLongW(taskbar, win::GWL_EXSTYLE);
  win::BYTE alpha = 255;
  return (ex & win::WS_EX_LAYERED) && !(ex & win::WS_EX_TRANSPARENT) &&
         win::GetLayeredWindowAttributes(taskbar, nullptr, &alpha, nullptr) && alpha == 0;
}

win::HWND bar_window = nullptr;
std::atomic<bool> bar_registered{false};
shell::AppBar test_bar{u"RecoveryTestBarMessage", 0x8000 + 0x343, bar_registered};

base::Status reserve_top_strip() {
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"RecoveryTestBar";
  win::RegisterClassW(&wc);
  bar_window = win::CreateWindowExW(static_cast<win::DWORD>(win::WS_EX_TOOLWINDOW), u"RecoveryTestBar", u"bar",
                                    static_cast<win::DWORD>(win::WS_POPUP), 0, 0, 1920, 30, nullptr, nullptr,
                                    win::GetModuleHandleW(nullptr), nullptr);
  if (!bar_window) return base::err("no window");
  shell::AppBarPlacement strip;
  strip.edge = win::ABE_TOP;
  strip.bounds = win::RECT{0, 0, 1920, 1080};
  strip.strip = [](const win::RECT&) { return win::RECT{0, 0, 1920, 30}; };
  if (auto placed = shell::place_app_bar(test_bar, bar_window, strip); !placed) return base::err("AppBar refused");
  return base::ok();
}

base::Status release_top_strip() {
  if (!shell::release_app_bar(test_bar)) return base::err("ABM_REMOVE");
  return base::ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto session = win::connect({.socket_path = {},
                               .process_name = "orvelane-rireririv.exe",
                               .image_path = "C:\\Program Files\\Orvelane\\orvelane-rireririv.exe"});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 3;
  }
  std::u16string app_data = base::utf8_to_utf16_lossy(argv[1]);
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "start") {
      shell::RecoveryStartOptions options;
      options.app_data_dir = app_data;
      options.read_auto_hide_desktop_icons = [] { return base::Result<bool>(false); };
      report(step, shell::initialize_system_state_recovery(options));
    } else if (step == "hide-taskbar" || step == "show-taskbar") {
      report(step, as_status(shell::set_taskbar_visible_guarded(step == "show-taskbar")));
    } else if (step == "hide-icons" || step == "show-icons") {
      report(step, as_status(shell::set_desktop_icons_visible_guarded(step == "show-icons")));
    } else if (step == "storm") {
      std::thread([] {
        const shell::TrayWatcherEnv quiet{[](std::string_view, const std::string&) {}, base::Clock{}};
        for (;;) {
          (void)shell::show_system_tray_overflow(quiet);
          (void)shell::get_visible_tray_icons();
        }
      }).detach();
      for (unsigned round = 1; round <= 6; ++round) {
        // A show is asked for while a reveal has the hidden taskbar, when one is seen within 5 s.
        if (round % 2 == 0) test_support::eventually(revealed_now, std::chrono::seconds(5));
        report("change " + std::to_string(round), as_status(shell::set_taskbar_visible_guarded(round % 2 == 0)));
      }
    } else if (step == "app-bar") {
      report(step, reserve_top_strip());
    } else if (step == "release-app-bar") {
      report(step, release_top_strip());
    } else if (step == "exit-restore") {
      report(step, shell::restore_system_state_on_exit());
    } else if (step == "wait") {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
      char c;
      while (::read(0, &c, 1) > 0) {
      }
    } else {
      report(step, base::err("unknown step"));
    }
  }
  return 0;
}
