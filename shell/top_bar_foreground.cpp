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
  std::weak_ptr<appshell::Shell> app;
  // What the last placement found, not what an event saw: a placement runs later than the event that asked for
  // it, and a change in between must still count as a change.
  std::optional<bool> placed_fills;
  bool placement_pending = false;
};

base::Guarded<Follow>& follow() {
  static base::Guarded<Follow> f;
  return f;
}

void place(const appshell::AppHandle& app) {
  if (auto held = follow().lock()) (*held)->placement_pending = false;
  base::Result<bool> fills = sync_top_bar_placement(app);
  if (!fills) {
    std::fprintf(stderr, "top bar placement failed: %s\n", fills.error().c_str());
    return;
  }
  if (auto held = follow().lock()) (*held)->placed_fills = *fills;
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
    if (!held || (*held)->placement_pending || (*held)->placed_fills == *fills) return;
    (*held)->placement_pending = true;
  }
  if (base::Status posted = appshell::run_on_ui_thread(app, [app] { place(app); }); !posted) {
    if (auto held = follow().lock()) (*held)->placement_pending = false;
  }
}

}  // namespace

base::Status follow_foreground_for_top_bar(const appshell::AppHandle& app) {
  // The application that asked last is followed, with nothing of one before it: a detached worker can keep an
  // ended application alive for a moment, and its answers and pending placement are not this one's.
  if (auto held = follow().lock(); held && (*held)->app.lock() != app.shell) {
    **held = Follow{};
    (*held)->app = app.shell;
  }
  return watch_foreground("top bar", on_foreground_change);
}

}  // namespace shell
