#include "shell/input_method.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "base/sync.h"
#include "base/thread.h"
#include "platform/appshell/app.h"
#include "platform/win/user32.h"
#include "shell/top_bar.h"

namespace shell {

namespace {

constexpr std::uint64_t kChineseLanguage = 4;  // primary language, the low 10 bits

struct Monitor {
  std::shared_ptr<std::atomic<bool>> stop;
  base::Thread thread;
};

base::Guarded<std::optional<Monitor>>& monitor_slot() {
  static auto* slot = new base::Guarded<std::optional<Monitor>>;
  return *slot;
}

void watch_loop(const appshell::AppHandle& app, const std::shared_ptr<std::atomic<bool>>& stop, const base::Clock& clock) {
  std::optional<std::string> last_id, last_label;
  while (!stop->load()) {
    InputMethodInfo current = detect_input_method(last_id, false);
    if (last_id == current.id && last_label == current.label) {
      clock.sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (last_id != current.id) current = detect_input_method(last_id, true);
    last_id = current.id;
    last_label = current.label;
    (void)appshell::emit_to_json_text(app, kTopBarLabel, "system-input-method-changed", records::write_json(current));
    clock.sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

std::string input_method_id(std::uint64_t layout) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(layout));
  return std::string("hkl:") + buffer;
}

std::string input_method_label(std::uint64_t layout) { return (layout & 0x3FF) == kChineseLanguage ? "中" : "EN"; }

InputMethodInfo detect_input_method(const std::optional<std::string>&, bool) {
  const win::HWND foreground = win::GetForegroundWindow();
  if (!foreground) return InputMethodInfo{"EN", "default", std::nullopt};
  const win::DWORD thread = win::GetWindowThreadProcessId(foreground, nullptr);
  const auto layout = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(win::GetKeyboardLayout(thread)));
  return InputMethodInfo{input_method_label(layout), input_method_id(layout), std::nullopt};
}

base::Status start_input_method_monitor(const appshell::AppHandle& app, const base::Clock& clock) {
  auto slot = monitor_slot().lock(kInputMethodMonitorPoisoned);
  if (!slot) return base::err(std::move(slot).error());
  if (**slot) return base::ok();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  base::Result<base::Thread> thread = base::spawn_thread([app, stop, clock] { watch_loop(app, stop, clock); }, 0, "input-method");
  if (!thread) return base::err("输入法状态监听线程启动失败: " + thread.error());
  **slot = Monitor{stop, std::move(*thread)};
  return base::ok();
}

void stop_input_method_monitor() {
  std::optional<Monitor> running;
  {
    auto slot = monitor_slot().lock(kInputMethodMonitorPoisoned);
    if (!slot) return;
    running = std::exchange(**slot, std::nullopt);
  }
  if (!running) return;
  running->stop->store(true);
  (void)running->thread.join();
}

}  // namespace shell
