/*
 * Opens the AI chat window, or brings back the one already registered under its label. The label
 * lookup picks the path: an existing window is shown, restored and focused and then receives the
 * question as an event, while a new one is built from a fixed configuration with the question
 * inside its page address. Failures of the window steps go back to the caller; those of the event
 * and the icon are dropped.
 */
#include "app/ai_chat.h"

#include "app/ai_chat_address.h"
#include "app/records/events.h"
#include "platform/appshell/app.h"

namespace app {

namespace {

// The builder attributes of a new chat window showing `url`.
appshell::WindowConfig ai_chat_window_config(const std::string& url) {
  appshell::WindowConfig config;
  config.label = kAiChatLabel;
  config.url = url;
  config.title = "AI";
  config.size = {520, 640};
  config.min_size = appshell::LogicalSize{420, 520};
  config.center = true;
  config.decorations = false;
  config.transparent = true;
  config.shadow = true;
  config.resizable = true;
  config.minimizable = false;
  config.maximizable = false;
  config.closable = true;
  config.visible = true;
  config.focused = true;
  config.maximized = false;
  config.always_on_top = false;
  config.skip_taskbar = false;
  return config;
}

}  // namespace

base::Result<appshell::Window> ensure_ai_chat_window(const appshell::AppHandle& app,
                                                     const std::optional<std::string>& initial_query) {
  if (const std::optional<appshell::Window> existing = appshell::get_window(app, kAiChatLabel)) {
    if (base::Status s = appshell::show(*existing); !s) return base::err(std::move(s).error());
    if (base::Status s = appshell::unminimize(*existing); !s) return base::err(std::move(s).error());
    if (base::Status s = appshell::set_focus(*existing); !s) return base::err(std::move(s).error());
    // Sent last, so a failed show, restore or focus returns before the question goes out. A
    // present but empty question is still emitted here, while a new window's address leaves it
    // out.
    if (initial_query) (void)appshell::emit_event(app, records::event<records::EventId::ai_chat_query>(*initial_query));
    return *existing;
  }
  base::Result<appshell::Window> created =
      appshell::create_window(app, ai_chat_window_config(ai_chat_page_address(initial_query)));
  if (!created) return created;
  if (const std::optional<appshell::Icon>& icon = appshell::context(app).default_icon) {
    (void)appshell::set_icon(*created, *icon);
  }
  // A focus failure is returned although the window exists by now; nothing here closes it, so a
  // later call finds it by its label.
  if (base::Status s = appshell::set_focus(*created); !s) return base::err(std::move(s).error());
  return created;
}

}  // namespace app
