/*
 * Decides from already collected facts how far a window covers its monitor, without calling
 * Windows. Exclusions come first, so a desktop, a taskbar or a window on another monitor never
 * counts, whatever its size.
 */
#include "shell/full_screen.h"

#include <algorithm>
#include <array>

namespace shell {

namespace {

constexpr std::array<std::u16string_view, 4> kShellClasses{u"Progman", u"WorkerW", u"Shell_TrayWnd",
                                                           u"Shell_SecondaryTrayWnd"};

// Only shortfall is limited: on a 1920 by 1080 monitor at the origin, -8, -8, 1928, 1088 passes,
// while a left edge of 3 fails.
bool within_two(const win::RECT& r, const win::RECT& area) {
  return r.left <= area.left + 2 && r.top <= area.top + 2 && r.right >= area.right - 2 && r.bottom >= area.bottom - 2;
}

bool same_rect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

bool is_shell_window_class(std::u16string_view name) {
  return std::find(kShellClasses.begin(), kShellClasses.end(), name) != kShellClasses.end();
}

Cover cover_of(const WindowCover& w) {
  if (std::any_of(w.classes.begin(), w.classes.end(), [](const std::u16string& c) { return is_shell_window_class(c); }))
    return Cover::kNone;
  if (w.reference_monitor && !same_rect(*w.reference_monitor, w.monitor)) return Cover::kNone;
  const bool covers_monitor = within_two(w.rect, w.monitor);
  // A maximised framed window can cover the whole monitor when no taskbar takes up space; it falls
  // through to kFills, so full screen is left to windows that lack a frame or aren't maximised.
  if (covers_monitor && !(w.maximized && w.framed)) return Cover::kFullScreen;
  if (w.maximized || covers_monitor || within_two(w.rect, w.work)) return Cover::kFills;
  return Cover::kNone;
}

}  // namespace shell
