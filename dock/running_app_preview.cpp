/*
 * Shows a popup beside a dock icon with one live thumbnail card per window, and handles hovering,
 * clicking and hiding. A show call matches window ids against a fresh snapshot, makes the popup if
 * needed, registers DWM thumbnails, computes layout and place from their sizes, and stores the
 * cards. The window procedure then works from those cards. Cards, popup handle, anchor and pointer
 * marks share one guarded state, and helpers that lock it themselves must be called after the
 * caller has released it. Leaving the popup starts a delayed check that hides it unless the
 * pointer is back.
 */
#include "dock/running_app_preview.h"

#include <algorithm>
#include <climits>

#include <chrono>
#include <cstring>

#include "base/sync.h"
#include "base/text.h"
#include "base/thread.h"
#include "dock/running_apps_actions.h"
#include "dock/running_apps_icons.h"
#include "dock/running_apps_identity.h"
#include "dock/running_apps_snapshot.h"
#include "shell/window_calls.h"
#include "files/launcher.h"
#include "platform/win/dwmapi.h"
#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace dock {

namespace {

// Declared early because ensure_popup needs its address for the window class, while the body
// follows the handlers it calls.
win::LRESULT running_app_preview_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);

}  // namespace

using win::FALSE;
using win::TRUE;

namespace {

constexpr int kColumns = 3;
constexpr int kCardWidth = 280;
// One card of 280 plus a gap of 10, so column c starts at 290 * c + 10.
constexpr int kColumnPitch = 290;
constexpr int kLeftMargin = 10;
constexpr int kTitleBand = 28;
constexpr int kMinThumb = 72, kMaxThumb = 240, kUnknownThumb = 180;
constexpr int kRowGap = 10;
constexpr int kTop = 4;
constexpr int kExtraHeight = 18;
constexpr int kAnchorGap = 10;

// Copying a card copies the raw handles, and there is no destructor. The thumbnail belongs to the
// copy in PreviewState and is unregistered by clear_cards; the copies made for painting must not
// release it.
struct PreviewCard {
  std::string title;
  win::HWND window = nullptr;
  win::HICON icon = nullptr;  // borrowed from the window
  CardRects rects;
  win::HTHUMBNAIL thumbnail = nullptr;
};

struct PreviewState {
  win::HWND window = nullptr;
  // Index into cards, so it has to be reset whenever the cards are replaced.
  std::optional<std::size_t> hovered;
  std::vector<PreviewCard> cards;
  // Dock icon rectangle in screen coordinates, at least 1 by 1; hide_check compares the cursor
  // with it.
  win::RECT anchor{};
  // True while a WM_MOUSELEAVE request is pending, so that mouse moves do not ask again.
  bool leave_tracking = false;
  bool close_hovered = false;
};

// Lives for the whole process. lock() can come back empty, and callers test for that before
// touching the state.
base::Guarded<PreviewState>& preview_state() {
  static base::Guarded<PreviewState> state;
  return state;
}

// Adds in 64 bits and clamps at the top only. The callers pass a b of at least 1, so the sum
// cannot fall below the 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(s);
}

// Computes a * b / divisor, rounding down. The product is capped at INT32_MAX before the division
// so that the result fits an int; the divisor must be at least 1.
int saturating_mul_div(int a, int b, int divisor) {
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  return static_cast<int>(std::min<std::int64_t>(p, INT32_MAX) / divisor);
}

// Unregisters every thumbnail and forgets the cards and the pointer marks (the lock held).
void clear_cards(PreviewState& s) {
  // The handles must go back to DWM before the vector is cleared, as nothing else remembers them.
  for (PreviewCard& c : s.cards)
    if (c.thumbnail) win::DwmUnregisterThumbnail(c.thumbnail);
  s.cards.clear();
  s.hovered.reset();
  s.leave_tracking = false;
  s.close_hovered = false;
}

// Thumbnail heights from the source sizes (0 × 0: unknown), then rows of at most three cards.
int preview_thumbnail_height(win::SIZE source) {
  if (source.cx < 1 || source.cy < 1) return kUnknownThumb;
  // Height that keeps the aspect ratio at full card width: 1920 by 1080 gives 1080 * 280 / 1920 =
  // 157. A 2800 by 280 strip gives 28 and is raised to 72; a 500 by 1000 window gives 560 and is
  // cut to 240.
  const int h = saturating_mul_div(source.cy, kCardWidth, source.cx);
  return std::clamp(h, kMinThumb, kMaxThumb);
}

}  // namespace

PreviewLayout layout_running_app_preview(const std::vector<win::SIZE>& sources) {
  PreviewLayout out;
  const int n = static_cast<int>(sources.size());
  if (n == 0) return out;
  const int columns = std::min(n, kColumns);
  // Rounds up: four cards in three columns give (4 + 2) / 3 = 2 rows. The empty case has returned
  // already, so columns is at least 1.
  const int rows = (n + columns - 1) / columns;
  std::vector<int> heights(sources.size());
  std::vector<int> row_heights(static_cast<std::size_t>(rows), 0);
  for (int i = 0; i < n; ++i) {
    heights[i] = preview_thumbnail_height(sources[i]);
    // A row is as tall as its tallest card, title band included, so cards of the next row start
    // level.
    row_heights[i / columns] = std::max(row_heights[i / columns], heights[i] + kTitleBand);
  }
  // Four 1920 by 1080 windows give a width of 3 * 290 + 10 = 880 and a height of 18 + 10 + 2 *
  // (157 + 28) = 398. The fourth card then starts at top 4 + 10 + 185 = 199.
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
    // An unknown size counts as 1 by 1 here, which avoids a division by zero and yields a square
    // thumbnail of 180 by 180.
    const int w = std::max(1, sources[i].cx), h = std::max(1, sources[i].cy);
    // Fits the source into the card at the clamped height t. A 500 by 1000 window at t = 240
    // becomes 120 wide and is centred 80 pixels in. The 2800 by 280 strip at t = 72 would be 720
    // wide, so it is refitted to 280 by 28 and centred 22 pixels down.
    int tw = saturating_mul_div(t, w, h), th = t;
    if (tw > kCardWidth) {
      tw = kCardWidth;
      th = std::max(1, saturating_mul_div(h, kCardWidth, w));
    }
    tw = std::max(1, tw);
    const int left = rects.card.left + (kCardWidth - tw) / 2;
    const int thumb_top = rects.card.top + kTitleBand + (t - th) / 2;
    rects.thumbnail = win::RECT{left, thumb_top, left + tw, thumb_top + th};
    // A box of 24 by 24 ending 2 pixels short of the card's right edge. It stays inside the
    // 28-pixel title band, so it does not overlap the thumbnail, which click depends on.
    rects.close = win::RECT{kColumnPitch * c + 264, top + 2, kColumnPitch * c + 288, top + 26};
    out.cards.push_back(rects);
  }
  return out;
}

win::POINT place_running_app_preview(std::int32_t ax, std::int32_t ay, std::int32_t aw, std::int32_t ah,
                                     std::string_view dock_position, int width, int height, const win::RECT& work) {
  const std::int32_t right = saturating_add(ax, std::max(aw, 1));
  const std::int32_t bottom = saturating_add(ay, std::max(ah, 1));
  // The centre is taken from the difference, since ax + right could overflow. An empty anchor
  // counts as one pixel.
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
    // Used for the bottom dock and for any other position string. An anchor at (900, 1040) sized
    // 48 by 40 with an 880 by 398 popup gives x = 924 - 440 = 484 and y = 1040 - 398 - 10 = 632.
    x = cx - width / 2;
    y = static_cast<std::int64_t>(ay) - height - kAnchorGap;
  }
  // Clamps one axis. If the popup is larger than the work area the low edge wins, so its top-left
  // corner stays visible and the overflow goes right or down.
  auto keep_inside = [](std::int64_t v, win::LONG low, win::LONG high, int size) {
    if (v < low) return static_cast<win::LONG>(low);
    return static_cast<win::LONG>(std::min<std::int64_t>(v, std::max<std::int64_t>(low, static_cast<std::int64_t>(high) - size)));
  };
  return win::POINT{keep_inside(x, work.left, work.right, width), keep_inside(y, work.top, work.bottom, height)};
}

namespace {

// The monitor work area nearest the anchor's centre; (0, 0, width, height) without one.
win::RECT preview_work_area(std::int32_t ax, std::int32_t ay, std::int32_t aw, std::int32_t ah, int width, int height) {
  const std::int32_t right = saturating_add(ax, std::max(aw, 1));
  const std::int32_t bottom = saturating_add(ay, std::max(ah, 1));
  const win::POINT centre{ax + (right - ax) / 2, ay + (bottom - ay) / 2};
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  win::HMONITOR monitor = win::MonitorFromPoint(centre, win::MONITOR_DEFAULTTONEAREST);
  // With this fallback the later clamp leaves only (0, 0) as a position, because the area is
  // exactly as large as the popup.
  if (!monitor || !win::GetMonitorInfoW(monitor, &info)) return win::RECT{0, 0, width, height};
  return info.rcWork;
}

}  // namespace

// Tries the trimmed title without the Explorer suffix, then the executable's file stem, and
// finally the title as given. "报告 - 文件资源管理器" becomes "报告".
std::string preview_card_title(std::string_view title, const std::optional<std::string>& executable_path) {
  constexpr std::string_view kExplorerSuffix = " - 文件资源管理器";
  std::string t(base::trim(title));
  if (t.ends_with(kExplorerSuffix)) {
    std::string cut(base::trim(std::string_view(t).substr(0, t.size() - kExplorerSuffix.size())));
    if (!cut.empty()) t = std::move(cut);
  }
  if (!t.empty()) return t;
  if (executable_path) {
    std::string stem(base::trim(file_stem(*executable_path)));
    if (!stem.empty()) return stem;
  }
  return std::string(title);
}

// The popup window itself is kept, so the next show can reuse it; thumbnails are released with the
// cards. Takes the state lock, so the caller must not hold it.
void hide_running_app_preview_now() {
  auto state = preview_state().lock();
  if (!state) return;
  PreviewState& s = **state;
  clear_cards(s);
  if (s.window) win::ShowWindow(s.window, win::SW_HIDE);
}

// DestroyWindow works only on the thread that created the window, so this must run there. The
// handle is cleared afterwards, which lets a later show make a new popup.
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
  // Posted, not sent: a send from another thread would wait for the window procedure while holding
  // the lock that procedure may need.
  if (state && (*state)->window) win::PostMessageW((*state)->window, message, 0, 0);
}

win::HWND running_app_preview_window() {
  auto state = preview_state().lock();
  return state ? (*state)->window : nullptr;
}

namespace {

constexpr win::COLORREF kHoverFill = win::RGB(232, 242, 255);
constexpr win::COLORREF kText = win::RGB(56, 56, 56);
constexpr win::COLORREF kCloseFill = win::RGB(239, 68, 68);
constexpr win::COLORREF kWhite = win::RGB(255, 255, 255);
constexpr win::BYTE kHoverOpacity = 224;
constexpr int kIconSide = 16, kIconTop = 6, kTitleInset = 22, kTitleGap = 5;
constexpr const char16_t* kPreviewTitle = u"Orvelane Running App Preview";
constexpr auto kHideDelay = std::chrono::milliseconds(180);

bool contains(const win::RECT& r, win::POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

std::string system_error_text(win::DWORD error) { return win::text::windows_error_text(error); }

// Asks the window itself from small to big, then falls back to its class icons. The handle stays
// the property of its owner and must not be destroyed here; null means the card is drawn without
// an icon.
win::HICON card_icon(win::HWND hwnd) {
  for (win::UINT size : {win::ICON_SMALL2, win::ICON_SMALL, win::ICON_BIG})
    if (win::HICON icon = window_icon(hwnd, size)) return icon;
  for (int index : {win::GCLP_HICONSM, win::GCLP_HICON})
    if (auto icon = reinterpret_cast<win::HICON>(win::GetClassLongPtrW(hwnd, index))) return icon;
  return nullptr;
}

// The popup's window, made when missing; the error text otherwise (the lock held).
base::Result<win::HWND> ensure_popup(PreviewState& s) {
  // The stored handle is tested because the window may have been destroyed without the state being
  // told.
  if (s.window && win::IsWindow(s.window)) return s.window;
  s.window = nullptr;
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  if (!module) return base::err(system_error_text(win::GetLastError()));
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = running_app_preview_proc;
  wc.hInstance = module;
  // Win32 takes a system colour in place of a brush when it is passed as the colour index plus
  // one.
  wc.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<std::uintptr_t>(win::COLOR_WINDOW + 1));
  wc.lpszClassName = kPreviewClassName;
  win::RegisterClassW(&wc);  // already registered: fine
  // Created hidden at 1 by 1; the show call sets size and place. The extended styles keep it from
  // taking activation and out of the taskbar.
  win::HWND hwnd = win::CreateWindowExW(win::WS_EX_NOACTIVATE | win::WS_EX_TOOLWINDOW, kPreviewClassName, kPreviewTitle,
                                        win::WS_POPUP | win::WS_BORDER, 0, 0, 1, 1, nullptr, nullptr, module, nullptr);
  if (!hwnd) return base::err(std::string(kPreviewCreateFailed) + system_error_text(win::GetLastError()));
  s.window = hwnd;
  return hwnd;
}

void set_opacity(win::HTHUMBNAIL thumbnail, win::BYTE opacity) {
  win::DWM_THUMBNAIL_PROPERTIES p;
  // dwFlags tells DWM which fields to read, so the unset ones are ignored.
  p.dwFlags = win::DWM_TNP_OPACITY;
  p.opacity = opacity;
  win::DwmUpdateThumbnailProperties(thumbnail, &p);
}

void invalidate(win::HWND hwnd, const win::RECT& r) { win::InvalidateRect(hwnd, &r, TRUE); }

// Finds the card under the pointer, stores the new marks under the lock and repaints after
// releasing it. No point means the pointer has left, which clears both marks.
void hover_update(win::HWND hwnd, std::optional<win::POINT> point) {
  std::optional<win::RECT> before, after;
  {
    auto state = preview_state().lock();
    if (!state) return;
    PreviewState& s = **state;
    std::optional<std::size_t> hit;
    bool close = false;
    for (std::size_t i = 0; point && i < s.cards.size(); ++i) {
      if (!contains(s.cards[i].rects.card, *point)) continue;
      hit = i;
      close = contains(s.cards[i].rects.close, *point);
      break;
    }
    // Most moves stay within one card or its close box and end here without a repaint.
    if (hit == s.hovered && close == s.close_hovered) return;
    // With two or more cards the hovered one is dimmed to 224 so that its fill shows through, and
    // the others go back to 255. A single card gets neither the dimming nor the fill.
    if (hit != s.hovered && s.cards.size() >= 2)
      for (std::size_t i = 0; i < s.cards.size(); ++i) set_opacity(s.cards[i].thumbnail, hit == i ? kHoverOpacity : 255);
    if (s.hovered && *s.hovered < s.cards.size()) before = s.cards[*s.hovered].rects.card;
    if (hit) after = s.cards[*hit].rects.card;
    s.hovered = hit;
    s.close_hovered = close;
  }
  if (before) invalidate(hwnd, *before);
  // When only the close mark changed, both rectangles are the same card and one invalidation is
  // enough.
  if (after && (!before || std::memcmp(&*after, &*before, sizeof(win::RECT)) != 0)) invalidate(hwnd, *after);
}

// Draws fills, icons, titles and the close box; DWM composes the thumbnails on top by itself. The
// state is copied first so that the lock is not held while drawing.
void paint(win::HWND hwnd) {
  win::PAINTSTRUCT ps;
  win::HDC dc = win::BeginPaint(hwnd, &ps);
  std::vector<PreviewCard> cards;
  std::optional<std::size_t> hovered;
  bool close_hovered = false;
  if (auto state = preview_state().lock()) {
    cards = (*state)->cards;
    hovered = (*state)->hovered;
    close_hovered = (*state)->close_hovered;
  }
  if (dc) {
    if (hovered && *hovered < cards.size() && cards.size() >= 2) {
      win::HBRUSH fill = win::CreateSolidBrush(kHoverFill);
      win::FillRect(dc, &cards[*hovered].rects.card, fill);
      win::DeleteObject(fill);
    }
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetTextColor(dc, kText);
    for (const PreviewCard& c : cards) {
      const win::RECT& card = c.rects.card;
      if (c.icon) win::DrawIconEx(dc, card.left, card.top + kIconTop, c.icon, kIconSide, kIconSide, 0, nullptr, win::DI_NORMAL);
      // In the first column the title runs from 10 + 22 = 32 with an icon to 264 - 5 = 259, so
      // long text ends in an ellipsis before the close box.
      win::RECT title{card.left + (c.icon ? kTitleInset : 0), card.top, c.rects.close.left - kTitleGap, card.top + 28};
      const std::u16string text = base::utf8_to_utf16_lossy(c.title);
      win::DrawTextW(dc, text.c_str(), -1, &title, win::DT_SINGLELINE | win::DT_VCENTER | win::DT_END_ELLIPSIS);
    }
    // The close box appears only on the hovered card, also when there is a single one.
    if (hovered && *hovered < cards.size()) {
      win::RECT close = cards[*hovered].rects.close;
      if (close_hovered) {
        win::HBRUSH fill = win::CreateSolidBrush(kCloseFill);
        win::FillRect(dc, &close, fill);
        win::DeleteObject(fill);
        win::SetTextColor(dc, kWhite);
      } else {
        win::SetTextColor(dc, kText);
      }
      win::DrawTextW(dc, u"\u00D7", -1, &close, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
    }
  }
  // Must run even when no device context was given, since it ends what BeginPaint started.
  win::EndPaint(hwnd, &ps);
}

// The window handle is copied out under the lock because hiding empties the cards. Clicks on the
// title or between cards do nothing.
void click(win::POINT p) {
  std::optional<std::pair<win::HWND, bool>> hit;  // the window, and whether its close box was hit
  {
    auto state = preview_state().lock();
    if (!state) return;
    for (const PreviewCard& c : (*state)->cards) {
      if (contains(c.rects.close, p)) hit = {c.window, true};
      else if (contains(c.rects.thumbnail, p)) hit = {c.window, false};
      if (hit) break;
    }
  }
  if (!hit) return;
  hide_running_app_preview_now();
  // WM_CLOSE is a request: the window may ask its user or refuse, and the post does not wait for
  // that.
  if (hit->second) win::PostMessageW(hit->first, win::WM_CLOSE, 0, 0);
  else files::focus_window(hit->first);
}

// The state lock is released before hiding: hide_running_app_preview_now takes it itself.
void hide_check() {
  // Stays false if the cursor cannot be read, so the popup is then hidden. Anchor, cursor and
  // window rectangle are all in screen coordinates.
  bool keep = false;
  if (auto state = preview_state().lock()) {
    PreviewState& s = **state;
    win::POINT cursor{};
    if (win::GetCursorPos(&cursor)) {
      win::RECT popup{};
      keep = contains(s.anchor, cursor) || (s.window && win::GetWindowRect(s.window, &popup) && contains(popup, cursor));
    }
  }
  if (!keep) hide_running_app_preview_now();
}

void window_check() {
  bool dead = true;
  if (auto state = preview_state().lock()) {
    const auto& cards = (*state)->cards;
    // One vanished window takes down the whole popup, not just its own card.
    dead = std::any_of(cards.begin(), cards.end(), [](const PreviewCard& c) { return !win::IsWindow(c.window); });
  }
  if (dead) hide_running_app_preview_now();
}

}  // namespace

base::Status show_running_app_preview(const std::vector<std::string>& window_ids, std::int32_t anchor_x,
                                      std::int32_t anchor_y, std::int32_t anchor_width, std::int32_t anchor_height,
                                      std::string_view dock_position) {
  const std::vector<RunningWindowInfo> snapshot = snapshot_top_level_windows();
  std::vector<RunningWindowInfo> matched;
  for (const std::string& id : window_ids) {
    // Cards follow the order of the given ids. Ids without a match are skipped and do not count
    // towards the limit of six.
    if (matched.size() == static_cast<std::size_t>(kPreviewMaxWindows)) break;
    if (std::optional<RunningWindowInfo> w = find_window_by_id(snapshot, id)) matched.push_back(std::move(*w));
  }
  if (matched.empty()) {
    hide_running_app_preview_now();
    return base::err(kPreviewNoWindows);
  }
  win::HWND popup = nullptr;
  {
    auto state = preview_state().lock();
    if (!state) return base::err(kPreviewStatePoisoned);
    base::Result<win::HWND> made = ensure_popup(**state);
    if (!made) return base::err(made.error());
    popup = *made;
  }
  {
    auto state = preview_state().lock();
    if (!state) return base::err(kPreviewStatePoisoned);
    clear_cards(**state);
  }
  // Points into matched, which must stay unchanged until the cards are built.
  struct Registered {
    const RunningWindowInfo* window;
    win::HTHUMBNAIL thumbnail;
    win::SIZE size;
  };
  std::vector<Registered> registered;
  for (const RunningWindowInfo& w : matched) {
    win::HTHUMBNAIL t = nullptr;
    // A window DWM refuses is left out, and the rest are still shown. A failed size query only
    // makes the size unknown.
    if (!win::SUCCEEDED(win::DwmRegisterThumbnail(popup, w.hwnd, &t)) || !t) continue;
    win::SIZE size{};
    if (!win::SUCCEEDED(win::DwmQueryThumbnailSourceSize(t, &size))) size = win::SIZE{0, 0};
    registered.push_back({&w, t, size});
  }
  if (registered.empty()) {
    hide_running_app_preview_now();
    return base::err(kPreviewNoThumbnails);
  }
  std::vector<win::SIZE> sizes;
  for (const Registered& r : registered) sizes.push_back(r.size);
  const PreviewLayout layout = layout_running_app_preview(sizes);
  const win::RECT work = preview_work_area(anchor_x, anchor_y, anchor_width, anchor_height, layout.width, layout.height);
  const win::POINT at =
      place_running_app_preview(anchor_x, anchor_y, anchor_width, anchor_height, dock_position, layout.width, layout.height, work);
  {
    auto state = preview_state().lock();
    if (!state) {
      // Until the cards are stored these handles belong to this function, so this exit has to
      // release them itself.
      for (const Registered& r : registered) win::DwmUnregisterThumbnail(r.thumbnail);
      return base::err(kPreviewStatePoisoned);
    }
    PreviewState& s = **state;
    clear_cards(s);
    s.anchor = win::RECT{anchor_x, anchor_y, saturating_add(anchor_x, std::max(anchor_width, 1)),
                         saturating_add(anchor_y, std::max(anchor_height, 1))};
    for (std::size_t i = 0; i < registered.size(); ++i) {
      const Registered& r = registered[i];
      win::DWM_THUMBNAIL_PROPERTIES p;
      p.dwFlags = win::DWM_TNP_RECTDESTINATION | win::DWM_TNP_OPACITY | win::DWM_TNP_VISIBLE | win::DWM_TNP_SOURCECLIENTAREAONLY;
      // Layout slots are indexed by i, not by the number of stored cards, so a skipped thumbnail
      // does not shift the cards after it.
      p.rcDestination = layout.cards[i].thumbnail;
      p.opacity = 255;
      p.fVisible = TRUE;
      p.fSourceClientAreaOnly = FALSE;
      if (!win::SUCCEEDED(win::DwmUpdateThumbnailProperties(r.thumbnail, &p))) {
        win::DwmUnregisterThumbnail(r.thumbnail);
        continue;
      }
      PreviewCard card;
      card.title = preview_card_title(r.window->title, r.window->executable_path);
      card.window = r.window->hwnd;
      card.icon = card_icon(r.window->hwnd);
      card.rects = layout.cards[i];
      card.thumbnail = r.thumbnail;
      s.cards.push_back(std::move(card));
    }
    if (s.cards.empty()) return base::err(kPreviewNoThumbnails);
  }
  // Puts the popup above other windows without activating it, so the user's current window keeps
  // the focus.
  if (base::Status placed = shell::set_window_pos_checked(popup, win::HWND_TOPMOST, at.x, at.y, layout.width, layout.height,
                                                    win::SWP_SHOWWINDOW | win::SWP_NOACTIVATE);
      !placed)
    return placed;
  // A popup already visible at the same place and size would otherwise keep its old titles and
  // icons.
  win::InvalidateRect(popup, nullptr, TRUE);
  return base::ok();
}

// The sleep runs on a detached thread, so the UI thread is not held up. That thread only posts a
// message, and hide_check decides from the cursor position at that time; several timers in flight
// therefore do no harm.
void schedule_running_app_preview_hide() {
  win::HWND popup = running_app_preview_window();
  if (!popup) return;
  const base::Clock clock = running_apps_clock();
  base::Result<base::Thread> timer = base::spawn_thread(
      [popup, clock] {
        clock.sleep_for(kHideDelay);
        win::PostMessageW(popup, kPreviewHideCheckMessage, 0, 0);
      },
      0, "preview-hide");
  if (timer) timer->detach();
}

namespace {

win::LRESULT running_app_preview_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  switch (msg) {
    case win::WM_PAINT:
      paint(hwnd);
      return 0;
    case win::WM_MOUSEACTIVATE:
      return win::MA_NOACTIVATE;
    case win::WM_MOUSEMOVE: {
      if (auto state = preview_state().lock()) {
        // TME_LEAVE reports once and then expires, so it is requested again on the first move
        // after each leave.
        if (!(*state)->leave_tracking) {
          win::TRACKMOUSEEVENT track{};
          track.cbSize = sizeof track;
          track.dwFlags = win::TME_LEAVE;
          track.hwndTrack = hwnd;
          win::TrackMouseEvent(&track);
          (*state)->leave_tracking = true;
        }
      } else {
        return 0;
      }
      // Client coordinates, the same space as the card rectangles. The state lock has ended with
      // the if statement above, as hover_update takes it again.
      hover_update(hwnd, win::POINT{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)});
      return 0;
    }
    case win::WM_MOUSELEAVE:
      if (auto state = preview_state().lock()) (*state)->leave_tracking = false;
      hover_update(hwnd, std::nullopt);
      schedule_running_app_preview_hide();
      return 0;
    case win::WM_LBUTTONUP:
      click(win::POINT{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)});
      return 0;
    case kPreviewHideCheckMessage:
      hide_check();
      return 0;
    case kPreviewWindowCheckMessage:
      window_check();
      return 0;
    default:
      return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

}  // namespace dock
