// The in-application address of the AI chat page, with the first question carried in `q`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// application/x-www-form-urlencoded byte serialisation: A–Z a–z 0–9 * - . _ kept, space as "+",
// every other byte as "%XX".
std::string form_urlencode(std::string_view text);

// "/?view=ai-chat", or "/?view=ai-chat&q=" + the encoded question when it encodes to something.
std::string ai_chat_page_address(const std::optional<std::string>& initial_query);

}  // namespace app
