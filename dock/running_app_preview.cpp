#include "dock/running_app_preview.h"

#include <algorithm>
#include <climits>

#include "base/sync.h"
#include "base/text.h"
#include "platform/win/dwmapi.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

constexpr int kColumns = 3;
constexpr int kCardWidth = 280;
constexpr int kColumnPitch = 290;
constexpr int kLeftMargin = 10;
constexpr int kTitleBand = 28;
constexpr int kMinThumb = 72, kMaxThumb = 240, kUnknownThumb = 180;
constexpr int kRowGap = 10;
constexpr int kTop = 4;
constexpr int kExtraHeight = 18;
constexpr int kAnchorGap = 10;

struct PreviewCard {
  std::string title;
  win::HWND window = nullptr;
  win::HICON icon = nullptr;  // borrowed from the window
  CardRects rects;
  win::HTHUMBNAIL thumbnail = nullptr;
};

struct PreviewState {
  win::HWND window = nullptr;
  std::optional<std::size_t> hovered;
  std::vector<PreviewCard> cards;
  win::RECT anchor{};
  bool leave_tracking = false;
  bool close_hovered = false;
};

base::Guarded<PreviewState>& preview_state() {
  static base::Guarded<PreviewState> state;
  return state;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(s);
}

int saturating_mul_div(int a, int b, int divisor) {
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  return static_cast<int>(std::min<std::int64_t>(p, INT32_MAX) / divisor);
}

// Unregisters every thumbnail and forgets the cards and the pointer marks (the lock held).
void clear_cards(PreviewState& s) {
  for (PreviewCard& c : s.cards)
    if (c.thumbnail) win::DwmUnregisterThumbnail(c.thumbnail);
  s.cards.clear();
  s.hovered.reset();
  s.leave_tracking = false;
  s.close_hovered = false;
}

}  // namespace

int preview_thumbnail_height(win::SIZE source) {
  if (source.cx < 1 || source.cy < 1) return kUnknownThumb;
  const int h = saturating_mul_div(source.cy, kCardWidth, source.cx);
  return std::clamp(h, kMinThumb, kMaxThumb);
}

PreviewLayout layout_running_app_preview(const std::vector<win::SIZE>& sources) {
  PreviewLayout out;
  const int n = static_cast<int>(sources.size());
  if (n == 0) return out;
  const int columns = std::min(n, kColumns);
  const int rows = (n + columns - 1) / columns;
  std::vector<int> heights(sources.size());
  std::vector<int> row_heights(static_cast<std::size_t>(rows), 0);
  for (int i = 0; i < n; ++i) {
    heights[i] = preview_thumbnail_height(sources[i]);
    row_heights[i / columns] = std::max(row_heights[i / columns], heights[i] + kTitleBand);
  }
  out.width = columns * kColumnPitch + kLeftMargin;
  out.height = kExtraHeight + kRowGap * (rows - 1);
  for (int h : row_heights) out.height += h;
  for (int i = 0; i < n; ++i) {
    const int c = i % columns, r = i / columns;
    int top = kTop + kRowGap * r;
    for (int above = 0; above < r; ++above) top += row_heights[above];
    const int t = heights[i];
    CardRects rects;
    rects.card = win::RECT{kColumnPitch * c + kLeftMargin, top, kColumnPitch * c + kColumnPitch, top + kTitleBand + t};
    const int w = std::max(1, sources[i].cx), h = std::max(1, sources[i].cy);
    int tw = saturating_mul_div(t, w, h), th = t;
    if (tw > kCardWidth) {
      tw = kCardWidth;
      th = std::max(1, saturating_mul_div(h, kCardWidth, w));
    }
    tw = std::max(1, tw);
    const int left = rects.card.left + (kCardWidth - tw) / 2;
    const int thumb_top = rects.card.top + kTitleBand + (t - th) / 2;
    rects.thumbnail = win::RECT{left, thumb_top, left + tw, thumb_top + th};
    rects.close = win::RECT{kColumnPitch * c + 264, top + 2, kColumnPitch * c + 288, top + 26};
    out.cards.push_back(rects);
  }
  return out;
}

win::POINT place_running_app_preview(std::int32_t ax, std::int32_t ay, std::int32_t aw, std::int32_t ah,
                                     std::string_view dock_position, int width, int height, const win::RECT& work) {
  const std::int32_t right = saturating_add(ax, std::max(aw, 1));
  const std::int32_t bottom = saturating_add(ay, std::max(ah, 1));
  const std::int32_t cx = ax + (right - ax) / 2, cy = ay + (bottom - ay) / 2;
  std::int64_t x, y;
  if (dock_position == "top") {
    x = cx - width / 2;
    y = static_cast<std::int64_t>(bottom) + kAnchorGap;
  } else if (dock_position == "left") {
    x = static_cast<std::int64_t>(right) + kAnchorGap;
    y = cy - height / 2;
  } else if (dock_position == "right") {
    x = static_cast<std::int64_t>(ax) - width - kAnchorGap;
    y = cy - height / 2;
  } else {
    x = cx - width / 2;
    y = static_cast<std::int64_t>(ay) - height - kAnchorGap;
  }
  auto keep_inside = [](std::int64_t v, win::LONG low, win::LONG high, int size) {
    if (v < low) return static_cast<win::LONG>(low);
    return static_cast<win::LONG>(std::min<std::int64_t>(v, std::max<std::int64_t>(low, static_cast<std::int64_t>(high) - size)));
  };
  return win::POINT{keep_inside(x, work.left, work.right, width), keep_inside(y, work.top, work.bottom, height)};
}

win::RECT preview_work_area(std::int32_t ax, std::int32_t ay, std::int32_t aw, std::int32_t ah, int width, int height) {
  const std::int32_t right = saturating_add(ax, std::max(aw, 1));
  const std::int32_t bottom = saturating_add(ay, std::max(ah, 1));
  const win::POINT centre{ax + (right - ax) / 2, ay + (bottom - ay) / 2};
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  win::HMONITOR monitor = win::MonitorFromPoint(centre, win::MONITOR_DEFAULTTONEAREST);
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return win::RECT{0, 0, width, height};
  return info.rcWork;
}

std::string preview_card_title(std::string_view title, const std::optional<std::string>& executable_path) {
  constexpr std::string_view kExplorerSuffix = " - 文件资源管理器";
  std::string t(base::trim(title));
  if (t.ends_with(kExplorerSuffix)) {
    std::string cut(base::trim(std::string_view(t).substr(0, t.size() - kExplorerSuffix.size())));
    if (!cut.empty()) t = std::move(cut);
  }
  if (!t.empty()) return t;
  if (executable_path) {
    std::string_view path = *executable_path;
    const std::size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string stem(base::trim(name));
    if (!stem.empty()) return stem;
  }
  return std::string(title);
}

void hide_running_app_preview_now() {
  auto state = preview_state().lock();
  if (!state) return;
  PreviewState& s = **state;
  clear_cards(s);
  if (s.window) win::ShowWindow(s.window, win::SW_HIDE);
}

void destroy_running_app_preview() {
  auto state = preview_state().lock();
  if (!state) return;
  PreviewState& s = **state;
  clear_cards(s);
  if (s.window) win::DestroyWindow(s.window);
  s.window = nullptr;
}

void post_to_running_app_preview(win::UINT message) {
  auto state = preview_state().lock();
  if (state && (*state)->window) win::PostMessageW((*state)->window, message, 0, 0);
}

win::HWND running_app_preview_window() {
  auto state = preview_state().lock();
  return state ? (*state)->window : nullptr;
}

}  // namespace dock
