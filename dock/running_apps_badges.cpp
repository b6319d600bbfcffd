#include "dock/running_apps_badges.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/sync.h"
#include "base/text.h"
#include "dock/running_apps_identity.h"
#include "platform/win/com_ptr.h"
#include "platform/win/oleaut32.h"
#include "platform/win/uiautomation.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

constexpr auto kBadgeCacheLifetime = std::chrono::seconds(1);
constexpr std::u16string_view kTaskButtonClass = u"Taskbar.TaskListButtonAutomationPeer";
constexpr const char* kOverflow = "99+";

struct BadgeCache {
  std::vector<TaskbarBadgeRecord> list;
  std::optional<base::Clock::Instant> refreshed;
};

base::Guarded<BadgeCache>& badge_cache() {
  static base::Guarded<BadgeCache> cache;
  return cache;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&parts)[N]) {
  return std::any_of(std::begin(parts), std::end(parts), [&](std::string_view p) { return contains(text, p); });
}

std::string compact(std::string_view text) {
  std::string out;
  for (char32_t c : base::utf8_to_utf32_lossy(text))
    if (base::is_alphanumeric(c)) base::append_utf8(out, c);
  return out;
}

std::size_t chars(std::string_view text) { return base::utf8_to_utf32_lossy(text).size(); }

// Removes `word` and the white space before it when the lower-case text ends with it.
bool strip_suffix_word(std::string& lower, std::string_view word) {
  if (!lower.ends_with(word)) return false;
  lower = std::string(base::trim_end(std::string_view(lower).substr(0, lower.size() - word.size())));
  return true;
}

std::string bstr_text(win::BSTR b) {
  std::string out = b ? base::utf16_to_utf8_lossy(std::u16string_view(b, win::SysStringLen(b))) : std::string();
  win::SysFreeString(b);
  return out;
}

template <class Getter>
std::string read_text(win::IUIAutomationElement* e, Getter getter) {
  win::BSTR b = nullptr;
  if (!win::SUCCEEDED((e->*getter)(&b))) {
    win::SysFreeString(b);
    return {};
  }
  return bstr_text(b);
}

// The buttons' badges, or none when the taskbar or UI Automation cannot be had.
std::optional<std::vector<TaskbarBadgeRecord>> query_taskbar_badges() {
  win::ComInit com(win::COINIT_MULTITHREADED);
  win::HWND tray = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (!tray) return std::nullopt;
  win::ComPtr<win::IUIAutomation> uia;
  if (!win::SUCCEEDED(win::CoCreateInstance(win::CLSID_CUIAutomation8, nullptr, win::CLSCTX_INPROC_SERVER,
                                            win::IID_IUIAutomation, uia.put())) ||
      !uia)
    return std::nullopt;
  win::ComPtr<win::IUIAutomationElement> root;
  if (!win::SUCCEEDED(uia->ElementFromHandle(tray, root.out())) || !root) return std::nullopt;
  // The search keeps the program buttons itself: asking every element of the taskbar for its class
  // costs a call per element, every refresh of an idle dock.
  win::ComPtr<win::IUIAutomationCondition> buttons;
  win::VARIANT button_class{};
  button_class.vt = win::VT_BSTR;
  button_class.bstrVal = win::SysAllocStringLen(kTaskButtonClass.data(), static_cast<win::UINT>(kTaskButtonClass.size()));
  const win::HRESULT made = uia->CreatePropertyCondition(win::UIA_ClassNamePropertyId, button_class, buttons.out());
  win::SysFreeString(button_class.bstrVal);
  win::ComPtr<win::IUIAutomationElementArray> found;
  int length = 0;
  if (!win::SUCCEEDED(made) || !buttons ||
      !win::SUCCEEDED(root->FindAll(win::TreeScope_Descendants, buttons.get(), found.out())) || !found ||
      !win::SUCCEEDED(found->get_Length(&length)))
    return std::nullopt;
  std::vector<TaskbarBadgeRecord> out;
  for (int i = 0; i < length; ++i) {
    win::ComPtr<win::IUIAutomationElement> e;
    if (!win::SUCCEEDED(found->GetElement(i, e.out())) || !e) continue;
    const std::string automation_id = read_text(e.get(), &win::IUIAutomationElement::get_CurrentAutomationId);
    const std::string name = read_text(e.get(), &win::IUIAutomationElement::get_CurrentName);
    const std::string help = read_text(e.get(), &win::IUIAutomationElement::get_CurrentHelpText);
    const std::string status = read_text(e.get(), &win::IUIAutomationElement::get_CurrentItemStatus);
    std::optional<std::string> badge = parse_taskbar_attention(help);
    if (!badge) badge = parse_taskbar_attention(status);
    if (!badge) badge = parse_taskbar_attention(name);
    if (!badge) continue;
    TaskbarBadgeRecord record{*badge, identity_key_from_app_id(automation_id), parse_taskbar_button_name(name)};
    if (!record.identity && !record.name) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const TaskbarBadgeRecord& r) {
      return r.identity == record.identity && r.name == record.name;
    });
    if (same != out.end()) same->badge = record.badge;
    else out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

std::vector<TaskbarBadgeRecord> read_taskbar_badges(const base::Clock& clock) {
  {
    auto cache = badge_cache().lock();
    if (!cache) return {};
    BadgeCache& c = **cache;
    const base::Clock::Instant now = clock.now();
    if (c.refreshed && now - *c.refreshed < kBadgeCacheLifetime) return c.list;
    // Stored before the walk, so every other caller keeps the cached list while it runs.
    c.refreshed = now;
  }
  std::optional<std::vector<TaskbarBadgeRecord>> fresh = query_taskbar_badges();
  auto cache = badge_cache().lock();
  if (!cache) return {};
  if (fresh) (*cache)->list = std::move(*fresh);
  return (*cache)->list;
}

void reset_taskbar_badge_cache() {
  auto cache = badge_cache().lock_ignoring_poison();
  *cache = BadgeCache{};
}

std::optional<std::string> parse_taskbar_attention(std::string_view input) {
  static constexpr std::string_view kAttention[] = {"请求注意", "需要注意"};
  static constexpr std::string_view kAttentionLower[] = {"needs attention", "requests attention", "requested attention"};
  static constexpr std::string_view kUnread[] = {"未读", "新消息", "新通知", "消息提醒"};
  static constexpr std::string_view kUnreadLower[] = {"unread", "new message", "new notification"};
  static constexpr std::string_view kMessage[] = {"消息", "通知"};
  static constexpr std::string_view kMessageLower[] = {"notification", "message"};
  static constexpr std::string_view kNothingLower[] = {"no notification", "no new message", "no new notification",
                                                       "no unread"};
  static constexpr std::string_view kNothing[] = {"没有新消息", "没有新通知", "无新消息", "无新通知", "没有未读"};
  const std::string_view text = base::trim(input);
  if (text.empty()) return std::nullopt;
  const std::string lower = base::to_lower(text);
  const bool attention = contains_any(text, kAttention) || contains_any(lower, kAttentionLower);
  const bool unread = contains_any(text, kUnread) || contains_any(lower, kUnreadLower);
  const bool message = contains_any(text, kMessage) || contains_any(lower, kMessageLower);
  if (contains_any(lower, kNothingLower) || contains_any(text, kNothing)) return std::nullopt;
  if (contains(text, "无未读")) return std::nullopt;
  if (!attention && !unread && !message) return std::nullopt;
  if (attention) return std::string();
  const std::size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return unread ? std::optional<std::string>(std::string()) : std::nullopt;
  std::size_t end = first;
  std::uint64_t n = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[end] - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
    ++end;
  }
  if (n == 0) return std::nullopt;
  if (text.find('+', end) != std::string_view::npos || n >= 100) return std::string(kOverflow);
  return std::to_string(n);
}

std::optional<std::string> parse_taskbar_button_name(std::string_view input) {
  std::string name(base::trim(input));
  if (const std::size_t dash = name.rfind(" - "); dash != std::string::npos) {
    const std::string_view after = std::string_view(name).substr(dash + 3);
    if (contains(after, "个运行窗口") || contains(base::to_lower(after), "running window"))
      name = std::string(base::trim(std::string_view(name).substr(0, dash)));
  }
  std::string lower = base::to_lower(name);
  if (!strip_suffix_word(lower, "已固定")) strip_suffix_word(lower, "pinned");
  if (lower.empty()) return std::nullopt;
  return lower;
}

std::map<std::string, std::vector<std::string>> assign_taskbar_badges(const std::vector<TaskbarBadgeRecord>& records,
                                                                      const std::vector<BadgeGroup>& groups) {
  // What every record compares with, parsed once per group and window.
  struct Parsed {
    std::optional<std::string> display;
    std::vector<std::optional<std::string>> app_keys, titles;
    std::vector<std::string> compact_titles;
    std::vector<std::size_t> compact_chars;
  };
  std::vector<Parsed> parsed(groups.size());
  // The groups a record can match exactly (identity, a name, a compact title), so that a record is
  // scored against every group only when none of them matches it: with hundreds of applications the
  // pairs would otherwise be the whole cost.
  std::unordered_map<std::string, std::vector<std::size_t>> by_identity, by_name, by_compact;
  auto note = [](auto& index, const std::string& key, std::size_t g) {
    std::vector<std::size_t>& list = index[key];
    if (list.empty() || list.back() != g) list.push_back(g);
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Parsed& p = parsed[g];
    p.display = parse_taskbar_button_name(groups[g].display_name);
    note(by_identity, groups[g].identity, g);
    if (p.display) note(by_name, *p.display, g);
    for (const RunningWindowInfo& w : *groups[g].windows) {
      p.app_keys.push_back(w.app_user_model_id ? identity_key_from_app_id(*w.app_user_model_id) : std::nullopt);
      p.titles.push_back(parse_taskbar_button_name(w.title));
      p.compact_titles.push_back(p.titles.back() ? compact(*p.titles.back()) : std::string());
      p.compact_chars.push_back(chars(p.compact_titles.back()));
      if (p.app_keys.back()) note(by_identity, *p.app_keys.back(), g);
      if (p.titles.back()) note(by_name, *p.titles.back(), g);
      if (!p.compact_titles.back().empty()) note(by_compact, p.compact_titles.back(), g);
    }
  }
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::size_t> exact;
  for (const TaskbarBadgeRecord& record : records) {
    const std::string record_compact = record.name ? compact(parse_taskbar_button_name(*record.name).value_or("")) : "";
    const std::size_t record_chars = chars(record_compact);
    auto score_of = [&](std::size_t g) -> std::optional<int> {
      const Parsed& p = parsed[g];
      const bool identity_match =
          record.identity && (*record.identity == groups[g].identity ||
                              std::find(p.app_keys.begin(), p.app_keys.end(), record.identity) != p.app_keys.end());
      if (identity_match) return 300;
      if (record.name && p.display == record.name) return 220;
      if (!record.name || record_compact.empty()) return std::nullopt;
      std::optional<int> score;
      for (std::size_t i = 0; i < p.titles.size(); ++i) {
        if (p.titles[i] == record.name) return 220;
        const std::string& d = p.compact_titles[i];
        if (!p.titles[i] || d.empty()) continue;
        const std::size_t smaller = std::min(record_chars, p.compact_chars[i]);
        if (smaller < 2) continue;
        int s = 0;
        if (d == record_compact) s = 200;
        else if (contains(record_compact, d) || contains(d, record_compact))
          s = 100 + static_cast<int>(std::min<std::size_t>(smaller, 99));
        if (s > 0 && (!score || s > *score)) score = s;
      }
      return score;
    };
    // The best score (every score is positive), and whether another group has it too.
    int best = 0;
    const BadgeGroup* winner = nullptr;
    bool tie = false;
    auto consider = [&](std::size_t g) {
      const std::optional<int> score = score_of(g);
      if (!score) return;
      if (*score > best) {
        best = *score;
        winner = &groups[g];
        tie = false;
      } else if (*score == best) {
        tie = true;
      }
    };
    exact.clear();
    auto gather = [&](const auto& index, const std::optional<std::string>& key) {
      if (!key) return;
      if (auto it = index.find(*key); it != index.end()) exact.insert(exact.end(), it->second.begin(), it->second.end());
    };
    gather(by_identity, record.identity);
    if (record.name && !record_compact.empty()) {
      gather(by_name, record.name);
      gather(by_compact, std::optional<std::string>(record_compact));
    } else if (record.name) {
      gather(by_name, record.name);  // the display name alone can match
    }
    std::sort(exact.begin(), exact.end());
    exact.erase(std::unique(exact.begin(), exact.end()), exact.end());
    for (std::size_t g : exact) consider(g);
    // An exact match scores 200 or more, a part of a title at most 199: only without one can another
    // group have the best score.
    if (best < 200) {
      best = 0;
      winner = nullptr;
      tie = false;
      for (std::size_t g = 0; g < groups.size(); ++g) consider(g);
    }
    if (winner && !tie) out[winner->identity].push_back(record.badge);
  }
  return out;
}

std::optional<std::string> merge_badges(const std::vector<std::string>& badges) {
  if (badges.empty()) return std::nullopt;
  bool overflow = false, counted = false;
  std::uint64_t sum = 0;
  for (const std::string& b : badges) {
    if (b == kOverflow) {
      overflow = true;
      continue;
    }
    std::string_view digits = b;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint64_t n = 0;
    for (char c : digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max() : n * 10 + d;
    }
    sum = sum > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : sum + n;
    counted = true;
  }
  if (overflow || sum >= 100) return std::string(kOverflow);
  if (counted) return std::to_string(sum);
  return std::string();
}

}  // namespace dock
