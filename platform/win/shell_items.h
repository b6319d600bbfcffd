// Item identifier lists as this process holds them: a file-system path or one of the shell's own items
// (the Recycle Bin, This PC, a packaged application), allocated with CoTaskMemAlloc. Internal to
// platform/win.
#pragma once

#include <string_view>

#include "platform/win/types.h"

namespace win {

enum class ItemKind : DWORD { path = 1, recycle_bin = 2, computer = 3, packaged_app = 4 };

struct ITEMIDLIST {
  ItemKind kind;
  WCHAR text[1];  // NUL-terminated, allocated to fit
};

namespace shell_items {
PIDLIST_ABSOLUTE make(ItemKind kind, std::u16string_view text);
}  // namespace shell_items

}  // namespace win
