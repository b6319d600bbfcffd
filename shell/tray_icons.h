// The notification area's visible icons, read from Explorer through UI Automation (the buttons next to
// the clock, not those of the overflow flyout), each with a picture from the first source that has one:
// Explorer's legacy toolbar, the owning window's icon, the owning program's icon, a capture of the
// screen, or the picture remembered for the same id. Also pressing one of them by its id. Both run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "platform/win/types.h"
#include "platform/win/uiautomation.h"
#include "shell/taskbar.h"

namespace shell {

using records::TrayIconEntry;

inline constexpr const char* kTrayOperationPoisoned = "系统托盘操作锁已损坏";
inline constexpr const char* kTrayIconGone = "系统托盘图标已不可用";
inline constexpr const char* kHiddenTrayEmpty = "隐藏任务栏时未读取到可用托盘图标";

// Serialises the invoke and the overflow flyout.
struct TrayOperationLock {};
base::Guarded<TrayOperationLock>& tray_operation_lock();

base::Result<std::vector<TrayIconEntry>> get_visible_tray_icons();
base::Status invoke_visible_tray_icon(const std::string& id);

// ---- shared with the overflow flyout's press ----
// AutomationId "SystemTrayIcon" and class "SystemTray.NormalButton".
bool is_system_tray_button(win::IUIAutomationElement* e);
// Focus, a 30 ms pause, then the element's Invoke pattern.
base::Status invoke_tray_element(win::IUIAutomationElement* e);
std::string tray_element_name(win::IUIAutomationElement* e);  // empty when unreadable
// `prefix` and the rendered error (E_POINTER for a success without its object).
std::string tray_failure(const char* prefix, win::HRESULT hr);

// ---- the rules, apart from UI Automation ----
// "uia:" and the runtime id's integers joined by "." when it holds 1 to 33 of them, else
// "name:<name>:<n>" (n: how many earlier elements of the same pass had exactly this name).
std::string tray_icon_id(const std::optional<std::vector<std::int32_t>>& runtime_id, const std::string& name, int n);
// 1 to 96 pixels on each side and inside the taskbar's rectangle.
bool tray_rect_fits(const win::RECT& r, const win::RECT& taskbar);
// Both centres (64-bit sums, truncated halves) within 4 pixels.
bool centres_near(const win::RECT& a, const win::RECT& b);

struct TrayButtonSnapshot {
  std::string id, name;
  win::RECT rect{};
};
// The buttons of the last read made while the taskbar was visible, with those that appeared while it
// was hidden added; `existing` holds the ids every button of that read had (off-screen ones too).
struct TrayButtonCache {
  std::vector<TrayButtonSnapshot> buttons;
  std::set<std::string> existing;
};
// Buttons met for the first time by a hidden-taskbar read join the cache (an id already there is not doubled).
void learn_tray_buttons(TrayButtonCache& cache, const std::vector<TrayButtonSnapshot>& appeared);

// The snapshot an element of a hidden-taskbar read belongs to (by id, then centre, then a name unique
// in the whole cache), skipping those already matched; none drops the element.
std::optional<std::size_t> match_tray_snapshot(const std::vector<TrayButtonSnapshot>& cache,
                                               const std::vector<bool>& matched, const std::string& id,
                                               const std::string& name, const win::RECT& rect);

}  // namespace shell
