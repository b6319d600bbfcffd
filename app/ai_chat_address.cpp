/*
 * Builds the chat page's address by appending the form-encoded question to a fixed path, so that
 * characters such as "&" or "#" in the question cannot end the `q` value early.
 */
#include "app/ai_chat_address.h"

namespace app {

namespace {

// application/x-www-form-urlencoded byte serialisation: A–Z a–z 0–9 * - . _ kept, space as "+",
// every other byte as "%XX".
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte from 0x80 up could turn negative and index
    // outside kHex. The UTF-8 bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(ch);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                      byte == '_';
    if (kept) {
      out.push_back(ch);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string ai_chat_page_address(const std::optional<std::string>& initial_query) {
  std::string address = "/?view=ai-chat";
  if (initial_query) {
    const std::string encoded = form_urlencode(*initial_query);
    // "a b" gives "/?view=ai-chat&q=a+b".
    if (!encoded.empty()) address += "&q=" + encoded;
  }
  return address;
}

}  // namespace app
