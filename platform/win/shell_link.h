// The shell-link binary layout of .lnk files (header, item list, link info, string data, extra data
// blocks): what the ShellLink class reads and writes and what sim::write_shortcut writes. Only the
// parts the shell's own links use are written; a reader meets anything else only to skip it.
// Internal to platform/win.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace win::shell_link {

struct Link {
  std::u16string target;  // local ("C:\…") or network ("\\server\share\…") path; empty: none
  std::u16string arguments, working_directory, icon_location, description, relative_path;
  int icon_index = 0;
  int show = SW_SHOWNORMAL;
  WORD hotkey = 0;
  DWORD target_attributes = 0;  // as recorded when the link was written
  DWORD target_size = 0;
  std::u16string app_user_model_id;  // in the property-store block; empty: none
};

std::string encode(const Link& link);
// False for anything that is not a whole, consistent link (wrong header, offsets past the end …).
bool decode(std::string_view bytes, Link* link);
// Reads and decodes a .lnk file through the session's file functions; an HRESULT on failure.
HRESULT load(LPCWSTR path, Link* link);
// Notes the target's attributes and size in `link`, then encodes it into a .lnk file (replaced whole).
HRESULT save(LPCWSTR path, Link& link);

}  // namespace win::shell_link
