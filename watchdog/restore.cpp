#include "watchdog/restore.h"

#include <optional>
#include <thread>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"
#include "shell/restore/app_bar_release.h"
#include "shell/restore/marker_file.h"
#include "shell/restore/recovery_log.h"
#include "watchdog/marker.h"
#include "watchdog/system_restore.h"

namespace watchdog {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Runs `step` until it succeeds or the budget is spent; the last error is kept.
template <class Step>
base::Status retry_within(std::chrono::steady_clock::time_point deadline, const RestoreBudget& budget, Step step) {
  for (;;) {
    base::Status status = step();
    if (status || std::chrono::steady_clock::now() + budget.pause >= deadline) return status;
    std::this_thread::sleep_for(budget.pause);
  }
}

// A marker that cannot be trusted still must not leave the taskbar hidden: show everything, keep the
// marker for the next start, and report the damage.
base::Status restore_damaged(std::string reason, std::chrono::steady_clock::time_point deadline,
                             const RestoreBudget& budget) {
  auto shown = retry_within(deadline, budget, [] { return restore_conservatively(); });
  return base::err(reason + (shown ? "; 已执行保守恢复" : "; 保守恢复失败: " + shown.error()));
}

}  // namespace

base::Status restore_from_marker(std::u16string_view marker_path, std::string_view session_id,
                                 const RestoreBudget& budget) {
  auto deadline = std::chrono::steady_clock::now() + budget.total;
  if (!win::file::exists(marker_path)) return base::ok();
  auto bytes = shell::restore::read_marker_file(marker_path, win::text::os_error_text);
  if (!bytes) return restore_damaged("读取恢复标记失败: " + bytes.error(), deadline, budget);
  auto marker = parse_recovery_marker(*bytes);
  if (!marker) return restore_damaged("解析恢复标记失败: " + marker.error(), deadline, budget);
  if (marker->version != 1) {
    return restore_damaged("不支持的系统状态恢复标记版本: " + std::to_string(marker->version), deadline, budget);
  }
  if (marker->sessionId != session_id) return base::ok();  // a newer session's marker

  std::vector<std::string> labels;
  std::vector<std::string> errors;
  // The taskbar first: it is what the user misses, and the strips may be many.
  if (marker->taskbar) {
    auto restored = retry_within(deadline, budget, [&] { return restore_taskbar(*marker->taskbar); });
    if (restored) {
      labels.push_back("任务栏");
    } else {
      errors.push_back("恢复任务栏失败: " + restored.error());
    }
  } else if (any_taskbar_in_hidden_look()) {
    // A marker without its taskbar part still never leaves a taskbar in our hidden look.
    base::Result<bool> shown = base::err(std::string());
    auto restored = retry_within(deadline, budget, [&]() -> base::Status {
      shown = restore_taskbar_conservatively();
      return shown ? base::ok() : base::err(shown.error());
    });
    if (!restored) {
      errors.push_back("恢复任务栏失败: " + restored.error());
    } else if (*shown) {
      labels.push_back("任务栏");
    }
  }
  if (marker->desktopIcons) {
    // Only ever shown: the program never records hidden icons as the look to put back.
    auto restored = retry_within(deadline, budget, [&] { return restore_desktop_icons(true); });
    if (restored) {
      labels.push_back("桌面图标");
    } else {
      errors.push_back("恢复桌面图标失败: " + restored.error());
    }
  }
  // The ended program's strips go back only when Explorer answers; until then the marker names them.
  const std::vector<std::int64_t> bars = marker->appBarWindows.value_or(std::vector<std::int64_t>{});
  auto released = retry_within(deadline, budget, [&]() -> base::Status {
    if (shell::restore::release_app_bars_of_ended_windows(bars)) return base::ok();
    return base::err("Windows 资源管理器未响应");
  });
  if (!released) errors.push_back("释放 AppBar 工作区失败: " + released.error());
  if (!errors.empty()) return base::err(join(errors, "; "));
  // A restore that waited out a hung Explorer may find a newer session's marker in the place of its
  // own; that one belongs to a running program and stays.
  auto now = shell::restore::read_marker_file(marker_path, win::text::os_error_text);
  if (now ? *now == *bytes : win::file::exists(marker_path)) {
    // The copy first, as the main program removes them: a copy without its marker is never read.
    win::DeleteFileW(shell::restore::marker_backup_path(marker_path).c_str());
    if (!win::DeleteFileW(std::u16string(marker_path).c_str()))
      return base::err("删除恢复标记失败: " + win::text::last_os_error_text());
  }
  shell::restore::append_recovery_log(
      marker_path, "restore", labels.empty() ? "恢复检查完成，无待恢复系统状态" : "系统状态恢复完成: " + join(labels, "、"));
  return base::ok();
}

}  // namespace watchdog
