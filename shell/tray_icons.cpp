/*
 * Lists the taskbar's notification icons through UI Automation and presses one of them by its id.
 * A read and a press both reveal the taskbar, open automation on it, collect the buttons and
 * number them with the same counter, so an id from a read finds its button again at a press. Two
 * caches outlive a call: the buttons known from visible reads, which let a hidden read tell new
 * icons from ones that were not shown, and the last picture under an id. Locks are taken before
 * the reveal and kept until the operation returns.
 */
#include "shell/tray_icons.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/records/codec.h"
#include "base/text.h"
#include "files/file_icon.h"
#include "files/launcher.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/shell32.h"
#include "platform/win/uiautomation.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "shell/system_state_guard.h"
#include "shell/taskbar.h"
#include "shell/tray_capture.h"
#include "shell/tray_toolbar.h"

namespace shell {

namespace {

using win::ComPtr;


void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A BSTR property as UTF-8; none when the read fails.
template <class Read>
std::optional<std::string> bstr_of(Read read) {
  // A successful read that leaves a null string yields an empty text, which callers can tell from
  // a failed read. The length comes from the BSTR itself, so embedded zero characters do not cut
  // it short.
  win::BSTR value = nullptr;
  if (!win::SUCCEEDED(read(&value))) return std::nullopt;
  std::string out = value ? base::utf16_to_utf8_lossy(std::u16string_view(value, win::SysStringLen(value))) : std::string();
  win::SysFreeString(value);
  return out;
}

// Only ASCII white space counts as blank; a no-break space, for one, passes as visible.
bool has_visible_char(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f'; });
}

// Takes the first of name and help text that has something to show. The item status is the last
// resort and is returned even when blank, so the result may be empty.
std::string element_name(win::IUIAutomationElement* e) {
  for (auto read : {&win::IUIAutomationElement::get_CurrentName, &win::IUIAutomationElement::get_CurrentHelpText}) {
    std::optional<std::string> text = bstr_of([&](win::BSTR* out) { return (e->*read)(out); });
    if (text && has_visible_char(*text)) return *text;
  }
  return bstr_of([&](win::BSTR* out) { return e->get_CurrentItemStatus(out); }).value_or(std::string());
}

std::optional<std::vector<std::int32_t>> runtime_id_of(win::IUIAutomationElement* e) {
  win::SAFEARRAY* array = nullptr;
  if (!win::SUCCEEDED(e->GetRuntimeId(&array)) || !array) return std::nullopt;
  std::optional<std::vector<std::int32_t>> out;
  win::LONG lower = 0, upper = 0;
  // A span of 0 to 32 means 1 to 33 values, the same limit tray_icon_id accepts. An empty array
  // has its upper bound one below the lower and yields none.
  if (win::SUCCEEDED(win::SafeArrayGetLBound(array, 1, &lower)) && win::SUCCEEDED(win::SafeArrayGetUBound(array, 1, &upper)) &&
      std::int64_t{upper} - lower >= 0 && std::int64_t{upper} - lower <= 32) {
    std::vector<std::int32_t> values;
    bool all = true;
    for (win::LONG i = lower; i <= upper && all; ++i) {
      win::LONG v = 0;
      all = win::SUCCEEDED(win::SafeArrayGetElement(array, &i, &v));
      values.push_back(static_cast<std::int32_t>(v));
    }
    // One unreadable element drops the whole id, since a partial one could equal another button's.
    if (all) out = std::move(values);
  }
  win::SafeArrayDestroy(array);
  return out;
}

// One operation's UI Automation: COM multithreaded for the call, the object, the taskbar's element and
// rectangle. Members release in reverse order, COM last.
struct TrayAutomation {
  win::ComInit com{win::COINIT_MULTITHREADED};
  ComPtr<win::IUIAutomation> automation;
  ComPtr<win::IUIAutomationElement> taskbar;
  win::RECT rect{};
};

// Fills the members in the order they depend on each other and stops at the first failure. The
// rectangle is what buttons are later tested against.
base::Status open_automation(TrayAutomation& a, win::HWND taskbar) {
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_CUIAutomation8, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IUIAutomation, a.automation.put());
  if (!win::SUCCEEDED(hr) || !a.automation) return base::err(tray_failure("初始化 Windows UI Automation 失败: ", hr));
  hr = a.automation->ElementFromHandle(taskbar, a.taskbar.out());
  if (!win::SUCCEEDED(hr) || !a.taskbar) return base::err(tray_failure("读取 Windows 任务栏自动化树失败: ", hr));
  if (!win::GetWindowRect(taskbar, &a.rect)) return base::err("读取 Windows 任务栏区域失败: " + win::text::last_windows_error_text());
  return base::ok();
}

// None for an element that went away since it was found (it is skipped); another failure is the
// whole read's.
base::Result<std::optional<win::RECT>> element_rect(win::IUIAutomationElement* e) {
  win::RECT r{};
  if (win::HRESULT hr = e->get_CurrentBoundingRectangle(&r); !win::SUCCEEDED(hr)) {
    // The outer result is still a success here; the inner none tells the caller to skip this
    // element alone.
    if (hr == win::UIA_E_ELEMENTNOTAVAILABLE) return std::optional<win::RECT>();
    return base::err(tray_failure("读取系统托盘图标区域失败: ", hr));
  }
  return std::optional<win::RECT>(r);
}

struct TrayElement {
  ComPtr<win::IUIAutomationElement> element;
  bool offscreen = false;
};

// The notification buttons that fit the taskbar, in enumeration order. Off-screen ones are left out
// unless `skip_offscreen`, or marked when `keep_offscreen` (a visible read's record of what exists).
base::Result<std::vector<TrayElement>> collect_tray_elements(TrayAutomation& a, bool skip_offscreen,
                                                             bool keep_offscreen = false) {
  // The search keeps the notification buttons itself: asking every element of the taskbar (each of
  // its program buttons too) for its automation id costs a call per element.
  ComPtr<win::IUIAutomationCondition> icons;
  win::VARIANT notify_item{};
  notify_item.vt = win::VT_BSTR;
  notify_item.bstrVal = win::SysAllocString(u"NotifyItemIcon");
  win::HRESULT made = a.automation->CreatePropertyCondition(win::UIA_AutomationIdPropertyId, notify_item, icons.out());
  // The condition is made by now, so the string is freed by hand before the outcome is looked at,
  // which covers failure too.
  win::SysFreeString(notify_item.bstrVal);
  if (!win::SUCCEEDED(made) || !icons) return base::err(tray_failure("创建 Windows 自动化查询失败: ", made));
  ComPtr<win::IUIAutomationElementArray> found;
  if (win::HRESULT hr = a.taskbar->FindAll(win::TreeScope_Descendants, icons.get(), found.out()); !win::SUCCEEDED(hr) || !found)
    return base::err(tray_failure("查询 Windows 系统托盘图标失败: ", hr));
  // Stays 0 if the length cannot be read, and the result is then an empty list, not an error.
  int length = 0;
  found->get_Length(&length);
  std::vector<TrayElement> kept;
  for (int i = 0; i < length; ++i) {
    // Each has the automation id "NotifyItemIcon", so none is the system's own button ("SystemTrayIcon").
    ComPtr<win::IUIAutomationElement> e;
    if (!win::SUCCEEDED(found->GetElement(i, e.out())) || !e) continue;
    bool off = false;
    if (!skip_offscreen) {
      // Starts as true, and a failed query also counts as off-screen, so a button is treated as
      // shown only when UI Automation says so.
      win::BOOL offscreen = win::TRUE;
      off = !win::SUCCEEDED(e->get_CurrentIsOffscreen(&offscreen)) || offscreen;
      if (off && !keep_offscreen) continue;
    }
    base::Result<std::optional<win::RECT>> r = element_rect(e.get());
    if (!r) return base::err(std::move(r).error());
    if (*r && tray_rect_fits(**r, a.rect)) kept.push_back(TrayElement{std::move(e), off});
  }
  return kept;
}

base::Guarded<TrayButtonCache>& tray_button_cache() {
  // Allocated and not freed, so a thread still running while the program's statics are destroyed
  // can go on using it.
  static auto* cache = new base::Guarded<TrayButtonCache>;
  return *cache;
}

// Ids with their names, counting equal names in enumeration order.
struct NameCounter {
  std::map<std::string, int> seen;
  std::string id_for(const std::optional<std::vector<std::int32_t>>& runtime_id, const std::string& name) {
    // The count rises even when the runtime id ends up being used. Of two buttons named "Mail",
    // the first with a runtime id and the second without, the second becomes "name:Mail:1". Ids
    // therefore depend on which buttons are passed in and in what order.
    const int n = seen[name]++;
    return tray_icon_id(runtime_id, name, n);
  }
  std::string id_for(win::IUIAutomationElement* e, const std::string& name) { return id_for(runtime_id_of(e), name); }
};

std::optional<std::string> data_url(const files::IconOutcome& outcome) {
  // A failed lookup and a successful one without a picture are the same to the callers, which just
  // try the next source.
  if (!outcome || !*outcome) return std::nullopt;
  return **outcome;
}

std::optional<std::string> window_icon(win::HWND owner, win::HWND taskbar) {
  if (!owner) return std::nullopt;
  // A button whose owner is the taskbar or lies inside it would give the taskbar's own icon
  // instead of the program's.
  if (owner == taskbar || win::GetAncestor(owner, win::GA_ROOT) == taskbar) return std::nullopt;
  for (win::WPARAM kind : {win::WPARAM{win::ICON_BIG}, win::WPARAM{win::ICON_SMALL2}, win::WPARAM{win::ICON_SMALL}}) {
    win::DWORD_PTR icon = 0;
    // The owner is another program's window, so the wait is limited to 40 ms for each kind and
    // given up at once for a hung one.
    if (win::SendMessageTimeoutW(owner, win::WM_GETICON, kind, 0, win::SMTO_ABORTIFHUNG, 40, &icon) && icon) {
      if (auto url = data_url(files::icon_from_hicon_copy(reinterpret_cast<win::HICON>(icon)))) return url;
    }
  }
  // The class icons are asked without sending a message, so they can still help when the window
  // did not answer.
  for (int index : {win::GCLP_HICON, win::GCLP_HICONSM}) {
    if (win::ULONG_PTR icon = win::GetClassLongPtrW(owner, index)) {
      if (auto url = data_url(files::icon_from_hicon_copy(reinterpret_cast<win::HICON>(icon)))) return url;
    }
  }
  return std::nullopt;
}

std::optional<std::string> process_icon(win::IUIAutomationElement* e) {
  int pid = 0;
  if (!win::SUCCEEDED(e->get_CurrentProcessId(&pid)) || pid == 0) return std::nullopt;
  std::optional<std::string> path = files::process_image_path(static_cast<win::DWORD>(pid));
  if (!path) return std::nullopt;
  const std::size_t slash = path->find_last_of("\\/");
  const std::string file = slash == std::string::npos ? *path : path->substr(slash + 1);
  // Explorer's file icon would say nothing about the notification icon, so none is returned and
  // the caller goes on to its next source.
  if (win::text::ascii_iequal(file, "explorer.exe")) return std::nullopt;
  return data_url(files::icon_for_path(*path));
}

// The first button not yet taken whose centre is near the element's; it is taken.
std::optional<std::string> toolbar_icon(const std::vector<ToolbarTrayButton>& buttons, std::vector<bool>& taken,
                                        const win::RECT& rect) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (taken[i] || !centres_near(buttons[i].rect, rect)) continue;
    // Marking the button keeps two neighbours within the tolerance from getting the same picture.
    taken[i] = true;
    return buttons[i].icon;
  }
  return std::nullopt;
}

bool owned_by_this_process(win::IUIAutomationElement* e) {
  win::UIA_HWND owner = nullptr;
  // Without a window handle the owner is unknown and the answer is false, so the press leaves the
  // foreground as it is.
  if (!win::SUCCEEDED(e->get_CurrentNativeWindowHandle(&owner)) || !owner) return false;
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(static_cast<win::HWND>(owner), &pid);
  return pid != 0 && pid == win::GetCurrentProcessId();
}

// Explorer keeps the icon of a program that ended without removing it until the pointer passes over
// it; its owner window is gone by then.
bool owner_gone(win::IUIAutomationElement* e) {
  win::UIA_HWND owner = nullptr;
  // An element that reports no owner is not called gone; only a handle that no longer names a
  // window is.
  if (!win::SUCCEEDED(e->get_CurrentNativeWindowHandle(&owner)) || !owner) return false;
  return !win::IsWindow(static_cast<win::HWND>(owner));
}

// What the first pass over the buttons hands to the second, which finds the pictures. It holds a
// reference to the element because the owner window and process are asked later.
struct Candidate {
  std::string id, name;
  ComPtr<win::IUIAutomationElement> element;
  win::RECT rect{};
};

}  // namespace

bool is_system_tray_button(win::IUIAutomationElement* e) {
  std::optional<std::string> id = bstr_of([&](win::BSTR* out) { return e->get_CurrentAutomationId(out); });
  std::optional<std::string> cls = bstr_of([&](win::BSTR* out) { return e->get_CurrentClassName(out); });
  // A property that could not be read compares unequal, so a failed read answers false.
  return id == "SystemTrayIcon" && cls == "SystemTray.NormalButton";
}

std::string tray_failure(const char* prefix, win::HRESULT hr) {
  // Callers also come here when a call succeeded but returned no object; its code would read as
  // success, so E_POINTER is described instead.
  return prefix + win::text::windows_error_text(static_cast<std::uint32_t>(win::SUCCEEDED(hr) ? win::E_POINTER : hr));
}

base::Guarded<TrayOperationLock>& tray_operation_lock() {
  static auto* lock = new base::Guarded<TrayOperationLock>;
  return *lock;
}

// The runtime id 42, 7, 1 gives "uia:42.7.1". Without a usable one, the second button named "Mail"
// gives "name:Mail:1", where `n` counts from 0.
std::string tray_icon_id(const std::optional<std::vector<std::int32_t>>& runtime_id, const std::string& name, int n) {
  if (runtime_id && !runtime_id->empty() && runtime_id->size() <= 33) {
    std::string id = "uia:";
    for (std::size_t i = 0; i < runtime_id->size(); ++i) id += (i ? "." : "") + std::to_string((*runtime_id)[i]);
    return id;
  }
  return "name:" + name + ":" + std::to_string(n);
}

// Both sides must be 1 to 96 px and the button must lie wholly within the taskbar `t`; touching
// its edge is allowed. Differences are taken in 64 bits so that extreme coordinates cannot
// overflow.
bool tray_rect_fits(const win::RECT& r, const win::RECT& t) {
  const std::int64_t w = std::int64_t{r.right} - r.left, h = std::int64_t{r.bottom} - r.top;
  return w >= 1 && w <= 96 && h >= 1 && h <= 96 && r.left >= t.left && r.top >= t.top && r.right <= t.right &&
         r.bottom <= t.bottom;
}

// Compares centres, not edges, so a slight change of size still matches. Spans of 100 to 124 and
// 103 to 129 have centres 112 and 116, just within the tolerance of 4; both axes must pass.
bool centres_near(const win::RECT& a, const win::RECT& b) {
  const std::int64_t ax = (std::int64_t{a.left} + a.right) / 2, ay = (std::int64_t{a.top} + a.bottom) / 2;
  const std::int64_t bx = (std::int64_t{b.left} + b.right) / 2, by = (std::int64_t{b.top} + b.bottom) / 2;
  return std::abs(ax - bx) <= 4 && std::abs(ay - by) <= 4;
}

void learn_tray_buttons(TrayButtonCache& cache, const std::vector<TrayButtonSnapshot>& appeared) {
  for (const TrayButtonSnapshot& b : appeared) {
    // A button already remembered keeps its old name and rectangle; only its id is noted as
    // existing.
    const bool known = std::any_of(cache.buttons.begin(), cache.buttons.end(), [&](const TrayButtonSnapshot& s) { return s.id == b.id; });
    if (!known) cache.buttons.push_back(b);
    cache.existing.insert(b.id);
  }
}

// Tries the id over the whole cache first, then the position, then the name, so a weak match early
// in the list cannot win over a strong one later. `matched` must be as long as `cache`; the caller
// marks the returned entry so that it is not given out twice.
std::optional<std::size_t> match_tray_snapshot(const std::vector<TrayButtonSnapshot>& cache,
                                               const std::vector<bool>& matched, const std::string& id,
                                               const std::string& name, const win::RECT& rect) {
  for (std::size_t i = 0; i < cache.size(); ++i)
    if (!matched[i] && cache[i].id == id) return i;
  for (std::size_t i = 0; i < cache.size(); ++i)
    if (!matched[i] && centres_near(cache[i].rect, rect)) return i;
  // The name decides only when a single remembered button has it, counting those already matched;
  // with two of the same name the choice would be a guess.
  if (std::count_if(cache.begin(), cache.end(), [&](const TrayButtonSnapshot& s) { return s.name == name; }) == 1) {
    for (std::size_t i = 0; i < cache.size(); ++i)
      if (!matched[i] && cache[i].name == name) return i;
  }
  return std::nullopt;
}

base::Result<std::vector<TrayIconEntry>> get_visible_tray_icons() {
  // Taken first, as a guarded taskbar change takes it: a press's reveal and this read's may not overlap, or
  // one judges the taskbar by the other's reveal and its end puts back the wrong look.
  auto changes = lock_taskbar_changes();
  auto operation = taskbar_operation_lock().lock(kTaskbarOperationPoisoned);
  if (!operation) return base::err(std::move(operation).error());
  base::Result<win::HWND> taskbar = find_taskbar_window();
  if (!taskbar) return base::err(std::move(taskbar).error());
  // Asked before the reveal, so that it describes the look the taskbar had and not the one made
  // for this read.
  const bool hidden = is_taskbar_window_hidden_look(*taskbar);
  // On a hidden or auto-hiding taskbar the off-screen flag does not tell shown icons from unshown
  // ones, so it is not asked there.
  const bool skip_offscreen = hidden || taskbar_auto_hides(*taskbar);
  TaskbarStyleGuard reveal = begin_taskbar_reveal(*taskbar);
  // Declared before the lists that hold elements, so those are released first and COM is closed
  // after them, while the reveal ends later still.
  TrayAutomation a;
  if (base::Status opened = open_automation(a, *taskbar); !opened) return base::err(std::move(opened).error());
  // A visible read also notes the off-screen buttons, so a later hidden read can tell them from new ones.
  auto elements = collect_tray_elements(a, skip_offscreen, !hidden);
  if (!elements) return base::err(std::move(elements).error());

  TrayButtonCache cache;
  // Works on a copy, so the cache is not locked during the calls to UI Automation. If the lock
  // cannot be had the copy stays empty and nothing is filtered.
  if (auto held = tray_button_cache().lock()) cache = **held;
  std::vector<bool> matched(cache.buttons.size(), false);
  // Without remembered buttons there is nothing to compare with, and a hidden read then lets
  // through whatever fits.
  const bool filter = hidden && !cache.buttons.empty();

  // `names` numbers the on-screen buttons for the returned ids, `all_names` also counts the
  // off-screen ones. With an off-screen "Mail" before a shown one and no runtime ids, the shown
  // one is "name:Mail:0" in the first and "name:Mail:1" in the second. A hidden read does not
  // leave off-screen buttons out and so numbers it like the second, which is why `existing` uses
  // that one.
  NameCounter names, all_names;
  std::set<std::string> existing;
  std::vector<Candidate> candidates;
  std::vector<TrayButtonSnapshot> learned;
  for (TrayElement& e : *elements) {
    const std::string name = element_name(e.element.get());
    if (!e.offscreen && owner_gone(e.element.get())) {
      (void)names.id_for(e.element.get(), name);  // the ids of the buttons after it stay as a press counts them
      existing.insert(all_names.id_for(e.element.get(), name));
      continue;
    }
    if (e.offscreen) {
      existing.insert(all_names.id_for(e.element.get(), name));
      continue;
    }
    // Read again because the button may have moved or gone since it was collected; one that went
    // away is skipped.
    base::Result<std::optional<win::RECT>> read = element_rect(e.element.get());
    if (!read) return base::err(std::move(read).error());
    if (!*read) continue;
    const win::RECT* rect = &**read;
    const std::optional<std::vector<std::int32_t>> runtime_id = runtime_id_of(e.element.get());  // once for both counts
    const std::string id = names.id_for(runtime_id, name);
    existing.insert(all_names.id_for(runtime_id, name));
    bool is_new = false;
    if (filter) {
      // A hidden read sorts a button three ways: matched to one shown before, it is kept; known by
      // id but not shown then, it is dropped; known in neither way, it has appeared since and is
      // kept and learned.
      std::optional<std::size_t> match = match_tray_snapshot(cache.buttons, matched, id, name, *rect);
      if (match) {
        matched[*match] = true;
      } else if (cache.existing.count(id)) {
        continue;  // there at the last visible read, yet not shown then
      } else {
        is_new = true;
      }
    }
    if (!tray_rect_fits(*rect, a.rect)) continue;
    if (is_new) learned.push_back({id, name, *rect});
    candidates.push_back(Candidate{id, name, std::move(e.element), *rect});
  }
  // A visible read replaces the memory as a whole, but one that found nothing leaves it alone, so
  // a failed look does not wipe what hidden reads depend on. A hidden read only adds to it.
  if (!hidden && !candidates.empty()) {
    if (auto held = tray_button_cache().lock()) {
      (*held)->buttons.clear();
      for (const Candidate& c : candidates) (*held)->buttons.push_back({c.id, c.name, c.rect});
      (*held)->existing = std::move(existing);
    }
  } else if (!learned.empty()) {
    if (auto held = tray_button_cache().lock()) learn_tray_buttons(**held, learned);
  }
  const std::vector<ToolbarTrayButton> buttons = read_tray_toolbar_buttons(*taskbar);
  if (buttons.empty() && !candidates.empty()) pause_ms(18);
  std::vector<bool> taken(buttons.size(), false);

  auto icons = tray_icon_cache().lock(kTrayIconCachePoisoned);
  if (!icons) return base::err(std::move(icons).error());
  std::vector<TrayIconEntry> result;
  std::set<std::string> present;
  for (Candidate& c : candidates) {
    present.insert(c.id);
    // Sources are tried in order: the toolbar's picture, the owner window's icon, the program
    // file's icon, a capture while the taskbar is shown, and last the picture remembered under
    // this id. The window and the file are asked only if the owner handle could be read.
    std::optional<std::string> icon = toolbar_icon(buttons, taken, c.rect);
    win::UIA_HWND owner = nullptr;
    if (!icon && win::SUCCEEDED(c.element->get_CurrentNativeWindowHandle(&owner))) {
      icon = window_icon(static_cast<win::HWND>(owner), *taskbar);
      if (!icon) icon = process_icon(c.element.get());
    }
    if (!icon && !hidden) icon = capture_tray_icon_image(*taskbar, c.rect);
    if (!icon) {
      auto remembered = (*icons)->find(c.id);
      // A button with no picture at all is left out of the list, though its id stays in `present`.
      if (remembered == (*icons)->end()) continue;
      icon = remembered->second;
    }
    (**icons)[c.id] = *icon;
    result.push_back(TrayIconEntry{c.id, c.name, *icon});
  }
  // Pictures of ids absent from this read are forgotten, which keeps the cache from growing as
  // icons come and go.
  for (auto it = (*icons)->begin(); it != (*icons)->end();) it = present.count(it->first) ? std::next(it) : (*icons)->erase(it);
  // A hidden read without a single icon is reported as a failure, so the caller does not take it
  // for an empty tray.
  if (hidden && result.empty()) return base::err(kHiddenTrayEmpty);
  return result;
}

// Finds the button anew for each press instead of keeping elements between calls, so the id must
// come out of the same numbering as in the read. An id that no longer occurs gives kTrayIconGone
// and presses nothing.
base::Status invoke_visible_tray_icon(const std::string& id) {
  auto operation = tray_operation_lock().lock(kTrayOperationPoisoned);
  if (!operation) return base::err(std::move(operation).error());
  base::Result<win::HWND> taskbar = find_taskbar_window();
  if (!taskbar) return base::err(std::move(taskbar).error());
  const bool hidden = is_taskbar_window_hidden_look(*taskbar);
  // No guarded taskbar change may run while the reveal has the taskbar: its end puts back what it found.
  auto changes = lock_taskbar_changes();
  TaskbarStyleGuard reveal = begin_taskbar_reveal(*taskbar);
  // Has to be noted before the next line puts the taskbar in front.
  const win::HWND in_front = win::GetForegroundWindow();
  force_foreground_window(*taskbar);
  pause_ms(50);
  TrayAutomation a;
  if (base::Status opened = open_automation(a, *taskbar); !opened) return opened;
  auto elements = collect_tray_elements(a, hidden || taskbar_auto_hides(*taskbar));
  if (!elements) return base::err(std::move(elements).error());
  // Counting starts fresh and covers the buttons before the wanted one, because ids made from
  // names depend on how many equal names came earlier.
  NameCounter names;
  win::IUIAutomationElement* chosen = nullptr;
  for (TrayElement& e : *elements) {
    if (names.id_for(e.element.get(), element_name(e.element.get())) == id) {
      chosen = e.element.get();
      break;
    }
  }
  if (!chosen) return base::err(kTrayIconGone);
  // The program's own icon toggles the main window by what is in front: that must be what the user
  // had there, not the taskbar brought forward for the press.
  if (in_front && in_front != *taskbar && owned_by_this_process(chosen)) force_foreground_window(in_front);
  return invoke_tray_element(chosen);
}

// The element must stay alive for the whole call; the caller keeps the reference. Focus is only an
// attempt whose failure is ignored, and the short pause gives it time to take effect before the
// press.
base::Status invoke_tray_element(win::IUIAutomationElement* e) {
  (void)e->SetFocus();
  pause_ms(30);
  ComPtr<win::IUnknown> pattern;
  win::HRESULT hr = e->GetCurrentPattern(win::UIA_InvokePatternId, pattern.out());
  ComPtr<win::IUIAutomationInvokePattern> invoke;
  if (win::SUCCEEDED(hr) && pattern) hr = pattern.query(win::IID_IUIAutomationInvokePattern, &invoke);
  // An element without the invoke pattern can answer with success and no object, so the pointer is
  // tested as well as the code.
  if (!win::SUCCEEDED(hr) || !invoke) return base::err(tray_failure("获取系统托盘按钮调用能力失败: ", hr));
  if (hr = invoke->Invoke(); !win::SUCCEEDED(hr)) return base::err(tray_failure("调用系统托盘按钮失败: ", hr));
  return base::ok();
}

// Gives the plain name without the fallbacks of element_name, so it can be empty for a button that
// a read lists by its help text.
std::string tray_element_name(win::IUIAutomationElement* e) {
  return bstr_of([&](win::BSTR* out) { return e->get_CurrentName(out); }).value_or(std::string());
}

}  // namespace shell
