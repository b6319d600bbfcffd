// Windows name rules beyond the text helpers of win_text.h: the names Windows keeps for devices, and
// whether one path lies in another's tree, a path's last component and its parent.
#pragma once

#include <string>
#include <string_view>

namespace win::text {

// A name Windows keeps for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also COM¹ and the like), in
// any letter case, alone or before an extension, trailing dots and blanks ignored ("nul.txt", "Con..").
bool is_reserved_device_name(std::u16string_view name);
bool is_reserved_device_name(std::string_view name);
// `inner` names `outer` itself or an entry below it, component by component without regard to letter
// case; both are taken as written (give canonical forms to compare places).
bool is_same_or_inside(std::string_view inner, std::string_view outer);
// The name as Windows stores it when it makes the file: without trailing dots and blanks ("trail. "
// makes "trail"); empty when nothing else is left.
std::string_view stored_file_name(std::string_view name);
// The last component of a Windows path (the whole text without a backslash), and what lies before it
// ("" without one).
std::u16string file_name(const std::u16string& path);
std::u16string parent_of(const std::u16string& path);

}  // namespace win::text
