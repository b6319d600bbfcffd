/*
 * Turns texts between UTF-8 and UTF-16, words Windows error codes, reads environment variables and
 * takes Windows paths apart. The path functions work on the text alone and never ask the file
 * system. For last_component and parent_path, root_length first measures the prefix that must stay
 * whole, then split_last cuts behind it. The forms that use the last error read the calling
 * thread's value, so call them straight after the failed call.
 */
#include "platform/win/win_text.h"

#include <algorithm>
#include <vector>

#include "base/error_text.h"
#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_names.h"

namespace win::text {

std::u16string wide(std::string_view utf8) { return base::utf8_to_utf16_lossy(utf8); }
std::string narrow(std::u16string_view utf16) { return base::utf16_to_utf8_lossy(utf16); }

namespace {

// The system's text for a code, without the line break Windows ends it with.
std::string system_message(std::uint32_t code) {
  char16_t buf[512] = {};
  // Without IGNORE_INSERTS, a message holding "%1" would make the call look for arguments that are
  // not passed here.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     code, 0, buf, 512, nullptr);
  // On failure n is 0, so the message is empty and callers still get a text built from the code.
  std::u16string_view message(buf, n);
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
    message.remove_suffix(1);
  return narrow(message);
}

}  // namespace

std::string os_error_text(std::uint32_t code) {
  return base::io_error_text(static_cast<int>(code), system_message(code));
}
// GetLastError is evaluated as the argument, before FormatMessageW inside os_error_text can
// replace the value.
std::string last_os_error_text() { return os_error_text(GetLastError()); }

std::string hresult_text(std::uint32_t hresult) {
  return base::windows_error_text(hresult, system_message(hresult));
}
// The code is not turned into an HRESULT: 5 is shown as 0x00000005, not 0x80070005.
std::string windows_error_text(std::uint32_t code) { return hresult_text(code); }
std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

std::optional<std::string> environment_variable(const char16_t* name) {
  // Windows limits a variable to 32767 characters, so one call is enough and no retry with a
  // larger buffer is needed.
  std::u16string value(32768, u'\0');
  DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  // A result of 0 also covers a variable set to an empty value, which therefore reads as none. A
  // result as large as the buffer is a needed size, not a count of copied characters.
  if (n == 0 || n >= value.size()) return std::nullopt;
  auto text = base::utf16_to_utf8(std::u16string_view(value.data(), n));
  if (!text) return std::nullopt;
  return *text;
}

// Bytes outside A-Z are compared exactly, so "É" and "é" differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "C:x" and "\x" are refused, because both still depend on the current drive or folder.
bool is_absolute_windows_path(std::string_view p) {
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      is_separator(p[2]))
    return true;
  return p.size() > 2 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2]);
}

namespace {

// Length of the prefix that is not a component: "C:", "C:\", "\\server\share\", "\".
std::size_t root_length(std::string_view p) {
  // "C:\a" gives 3 and "C:a" gives 2, so the drive is never taken for a component.
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    // For "\\server\share\x" the loop passes "server" and "share" with the separator after each
    // and returns 15. A bare "\\server" is all root.
    std::size_t i = 2, parts = 0;
    while (i < p.size() && parts < 2) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      ++parts;
      if (i < p.size()) ++i;
    }
    return i;
  }
  return !p.empty() && is_separator(p[0]) ? 1 : 0;
}

// Splits off the last component, skipping trailing separators and "." components.
bool split_last(std::string_view p, std::string_view& head, std::string_view& last) {
  const std::size_t root = root_length(p);
  std::string_view rest = p.substr(root);
  // For "C:\a\b\.\" the root is 3. The first round drops the trailing separator and the ".", the
  // second finds "b", and head becomes "C:\a".
  for (;;) {
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return false;
    std::size_t cut = rest.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    std::string_view before = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    if (name == ".") {
      rest = before;
      continue;
    }
    last = name;
    while (!before.empty() && is_separator(before.back())) before.remove_suffix(1);
    // The root is always kept, so the head of "C:\x" is "C:\". Both results are views into p and
    // must not outlive it.
    head = p.substr(0, root + before.size());
    return true;
  }
}

}  // namespace

std::optional<std::string> last_component(std::string_view path) {
  std::string_view head, last;
  if (!split_last(path, head, last) || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent_path(std::string_view path) {
  std::string_view head, last;
  // ".." is not resolved here: the parent of "a\.." is "a".
  if (!split_last(path, head, last)) return std::nullopt;
  return std::string(head);
}

std::string join_path(std::string_view parent, std::string_view name) {
  std::string out(parent);
  // A bare "C:" gets no backslash either, since "C:\x" would name the drive's root instead of its
  // current folder.
  if (!out.empty() && !is_separator(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
  out.append(name);
  return out;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

bool is_reserved_device_name(std::u16string_view name) {
  // Cutting at the first dot makes "nul.tar.gz" count as "nul"; the blanks before the dot go next,
  // as in "con .txt".
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && (stem.back() == u' ' || stem.back() == u'.')) stem.remove_suffix(1);
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  // Only tests a beginning; the length checks below make it a whole-name match, so "CONSOLE"
  // passes as an ordinary name.
  auto is = [&](std::u16string_view word) {
    if (stem.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (upper(stem[i]) != word[i]) return false;
    return true;
  };
  if (stem.size() == 3) return is(u"CON") || is(u"PRN") || is(u"AUX") || is(u"NUL");
  if (stem.size() != 4 || !(is(u"COM") || is(u"LPT"))) return false;
  const char16_t d = stem[3];
  return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
}

bool is_reserved_device_name(std::string_view name) { return is_reserved_device_name(std::u16string_view(wide(name))); }

namespace {

// Components of a path, lower-cased as Windows compares names.
std::vector<std::string> lower_components(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (is_separator(c)) {
      // Empty components are dropped, so doubled or trailing separators make no difference.
      if (!cur.empty()) out.push_back(base::to_lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(base::to_lower(cur));
  return out;
}

}  // namespace

std::string_view stored_file_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

bool is_same_or_inside(std::string_view inner, std::string_view outer) {
  const auto i = lower_components(inner), o = lower_components(outer);
  // Whole components are compared, so "C:\Users" is not inside "C:\Use". The size check also keeps
  // std::equal from reading past the end of i.
  return i.size() >= o.size() && std::equal(o.begin(), o.end(), i.begin());
}

std::u16string file_name(const std::u16string& p) {
  // Only "\" separates here, unlike in last_component, which accepts "/" too.
  size_t slash = p.find_last_of(u'\\');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

std::u16string parent_of(const std::u16string& p) {
  size_t slash = p.find_last_of(u'\\');
  // The parent of "C:\x" is "C:" without its backslash, where parent_path would give "C:\".
  return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash);
}

}  // namespace win::text
