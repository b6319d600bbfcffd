// The AI chat window (`ai-chat`): a frameless, transparent web-view window with the chat page,
// created on first use and brought forward afterwards, with an optional first question.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/appshell/window.h"

namespace app {

inline constexpr const char* kAiChatLabel = "ai-chat";

// UI thread. An existing window is shown, restored and focused and gets the question as
// "ai-chat-query"; a new one reads it from its address.
base::Result<appshell::Window> ensure_ai_chat_window(const appshell::AppHandle& app,
                                                     const std::optional<std::string>& initial_query);

}  // namespace app
