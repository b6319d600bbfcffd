#include "shell/top_bar_foreground.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/sync.h"
#include "platform/appshell/app.h"
#include "shell/foreground_window.h"
#include "shell/top_bar.h"

namespace shell {

namespace {

struct Follow {
  std::weak_ptr<appshell::Shell> app;  // the first one stays
  std::optional<bool> fills;  // the last answer seen
  bool placement_pending = false;
};

base::Guarded<Follow>& follow() {
  static base::Guarded<Follow> f;
  return f;
}

void place(const appshell::AppHandle& app) {
  if (auto held = follow().lock()) (*held)->placement_pending = false;
  if (base::Status st = apply_top_bar_placement(app); !st) std::fprintf(stderr, "top bar placement failed: %s\n", st.error().c_str());
}

void on_foreground_change(std::optional<win::HWND>) {
  std::shared_ptr<appshell::Shell> shell;
  if (auto held = follow().lock()) shell = (*held)->app.lock();
  if (!shell) return;
  const appshell::AppHandle app{shell};
  base::Result<bool> fills = is_foreground_app_maximized_or_fullscreen(app, kTopBarLabel);
  if (!fills) return;  // no bar yet
  {
    auto held = follow().lock();
    if (!held || (*held)->fills == *fills) return;
    (*held)->fills = *fills;
    if ((*held)->placement_pending) return;
    (*held)->placement_pending = true;
  }
  if (base::Status posted = appshell::run_on_ui_thread(app, [app] { place(app); }); !posted) {
    if (auto held = follow().lock()) (*held)->placement_pending = false;
  }
}

}  // namespace

base::Status follow_foreground_for_top_bar(const appshell::AppHandle& app) {
  if (auto held = follow().lock(); held && (*held)->app.expired()) (*held)->app = app.shell;
  return watch_foreground("top bar", on_foreground_change);
}

}  // namespace shell
