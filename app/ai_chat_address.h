// The in-application address of the AI chat page, with the first question carried in `q`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// "/?view=ai-chat", or "/?view=ai-chat&q=" + the encoded question when it encodes to something.
std::string ai_chat_page_address(const std::optional<std::string>& initial_query);

}  // namespace app
