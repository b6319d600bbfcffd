// log_desktop_icon_error: a page's error text as one line of the desktop-icon log.
#include "base/text.h"
#include "commands/wired_groups.h"
#include "shell/recovery_log.h"

namespace commands {

// The first 1,000 characters, with every character that could start a new line in a viewer made a blank,
// so that page text can never forge further log lines.
std::string one_log_line(std::string_view message) {
  std::u32string chars = base::utf8_to_utf32_lossy(message);
  if (chars.size() > 1000) chars.resize(1000);
  std::string out;
  for (char32_t c : chars) {
    const bool breaks = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' ||
                        c == U'\u2029';
    base::append_utf8(out, breaks ? U' ' : c);
  }
  return out;
}

void wire_shell_log_commands(Dispatcher& d) {
  d.wire(CommandId::log_desktop_icon_error, [](Invocation& inv) -> Outcome {
    shell::log_desktop_icon_event("ERROR", "settings_ui", one_log_line(inv.args.string(0)));
    return reply_null();
  });
}

}  // namespace commands
