// Helpers for code that calls platform/win with UTF-8 texts: UTF-8 <-> UTF-16, the system's error texts
// ("<message> (os error N)", "<message> (0x8007000E)"), and Windows path text rules (separators, last
// component, parent, join).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace win::text {

std::u16string wide(std::string_view utf8);
std::string narrow(std::u16string_view utf16);  // unrepresentable characters become U+FFFD

// "<message> (os error N)" for a Windows error code; the code of the last failed call by default.
std::string os_error_text(std::uint32_t code);
std::string last_os_error_text();
// "<message> (0x8007000E)" for an HRESULT.
std::string hresult_text(std::uint32_t hresult);
// "<message> (0x00000005)" for a Windows error code, in the same form; the last error's by default.
std::string windows_error_text(std::uint32_t code);
std::string last_windows_error_text();

// The environment variable as UTF-8; none when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(const char16_t* name);

// Equal when only ASCII letters differ in case (as Windows compares names and schemes).
bool ascii_iequal(std::string_view a, std::string_view b);

inline bool is_separator(char c) { return c == '\\' || c == '/'; }
// "C:\x", "C:/x" or "\\server\share\x".
bool is_absolute_windows_path(std::string_view path);
// The last normal component: none for a root, a drive, or a path ending in "..".
std::optional<std::string> last_component(std::string_view path);
// The path without its last component: none for a root or drive; "" for a lone relative name.
std::optional<std::string> parent_path(std::string_view path);
// One backslash between the two, unless the parent is empty or already ends with a separator.
std::string join_path(std::string_view parent, std::string_view name);
// Exactly one plain name: not empty, not "." or "..", no separator, no drive or stream colon.
bool is_plain_name(std::string_view name);

}  // namespace win::text
