// The running-app preview popup "OrvelaneRunningAppPreview": a plain Win32 window beside a dock icon
// with one card per window (a DWM live thumbnail, the window's icon and title, a close box). Layout and
// placement are pure functions; the show, the hide and the window procedure run on the UI thread, and
// other threads only post to the popup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char16_t* kPreviewClassName = u"OrvelaneRunningAppPreview";
inline constexpr win::UINT kPreviewHideCheckMessage = win::WM_APP + 0x251;
// Posted to the popup when a window is destroyed or hidden.
inline constexpr win::UINT kPreviewWindowCheckMessage = win::WM_APP + 0x252;
inline constexpr int kPreviewMaxWindows = 6;
inline constexpr const char* kPreviewNoWindows = "没有可预览的运行窗口";
inline constexpr const char* kPreviewNoThumbnails = "Windows 无法为这些窗口创建实时预览";
inline constexpr const char* kPreviewStatePoisoned = "运行应用预览窗口状态异常";
inline constexpr const char* kPreviewCreateFailed = "无法创建运行应用预览窗口: ";

struct CardRects {
  win::RECT card{}, thumbnail{}, close{};
};
struct PreviewLayout {
  int width = 0, height = 0;
  std::vector<CardRects> cards;
};
// Thumbnail heights from the source sizes (0 × 0: unknown), then rows of at most three cards.
PreviewLayout layout_running_app_preview(const std::vector<win::SIZE>& sources);
// Top-left corner beside the anchor on the dock's edge, kept inside `work`.
win::POINT place_running_app_preview(std::int32_t anchor_x, std::int32_t anchor_y, std::int32_t anchor_width,
                                     std::int32_t anchor_height, std::string_view dock_position, int width, int height,
                                     const win::RECT& work);
// The monitor work area nearest the anchor's centre; (0, 0, width, height) without one.
std::string preview_card_title(std::string_view title, const std::optional<std::string>& executable_path);

base::Status show_running_app_preview(const std::vector<std::string>& window_ids, std::int32_t anchor_x,
                                      std::int32_t anchor_y, std::int32_t anchor_width, std::int32_t anchor_height,
                                      std::string_view dock_position);
void hide_running_app_preview_now();
// 180 ms later the popup checks whether the pointer left both it and the anchor.
void schedule_running_app_preview_hide();
// Empties the cards, destroys the popup and forgets it (at stop).
void destroy_running_app_preview();
// Posts a private message to the popup when there is one.
void post_to_running_app_preview(win::UINT message);
// The popup's window, null when there is none.
win::HWND running_app_preview_window();

}  // namespace dock
