/*
 * Finds an icon for a path and turns it into a PNG data URL. icon_for_path tries one source after
 * another, from shell items to the system image list, and takes the first that yields a picture.
 * Each icon found goes through convert_owned, which has icon_to_png_data_url read the bitmaps,
 * repair the alpha, trim the empty border and encode, and then destroys the icon. An outcome is a
 * URL, no icon, or an error; only "no icon" lets the chain go on.
 */
#include "files/file_icon.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "files/launcher.h"
#include "files/path_key.h"
#include "platform/win/com_ptr.h"
#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

constexpr win::UINT kSize256With16 = 0x100100;  // large 256 in the low word, small 16 in the high word
constexpr win::UINT kSize128 = 128;
// Pixels with alpha 0 to 8 count as empty when trimming, so a barely visible haze does not widen
// the box.
constexpr std::uint8_t kVisibleAlpha = 9;

// Handles can signal failure as null or as -1, so both are refused.
template <class H>
bool valid(H h) {
  return h && reinterpret_cast<std::intptr_t>(h) != -1;
}

IconOutcome none() { return std::optional<std::string>(); }
// False for an error too, so in icon_for_path a failed conversion is returned at once and later
// sources are not tried.
bool is_none(const IconOutcome& o) { return o && !o->has_value(); }

// Converts an icon this code obtained, then destroys it.
IconOutcome convert_owned(win::HICON icon) {
  IconOutcome out = icon_to_png_data_url(icon);
  win::DestroyIcon(icon);
  return out;
}

bool read_dib(win::HDC dc, win::HBITMAP bitmap, std::uint32_t width, std::uint32_t height,
              std::vector<std::uint8_t>* pixels) {
  win::BITMAPINFO info;
  info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<win::LONG>(width);
  info.bmiHeader.biHeight = -static_cast<win::LONG>(height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;
  // Rows of 32-bit pixels need no padding, so the size is exact: 48 x 48 takes 9216 bytes.
  pixels->assign(static_cast<std::size_t>(width) * height * 4, 0);
  return win::GetDIBits(dc, bitmap, 0, height, pixels->data(), &info, win::DIB_RGB_COLORS) != 0;
}

enum class Special { none, recycle_bin, computer };

Special special_folder(std::string_view path) {
  // Both names are 22 characters long, so other lengths are ruled out before any comparison.
  if (path.size() != 22) return Special::none;
  if (ascii_iequal(path, "shell:RecycleBinFolder")) return Special::recycle_bin;
  if (ascii_iequal(path, "shell:MyComputerFolder")) return Special::computer;
  return Special::none;
}

// An icon from the system image list (jumbo, else extra large) by index; null when there is none.
win::HICON system_list_icon(int index) {
  win::ComPtr<win::IImageList> list;
  if (win::FAILED(win::SHGetImageList(win::SHIL_JUMBO, win::IID_IImageList, list.put())) &&
      win::FAILED(win::SHGetImageList(win::SHIL_EXTRALARGE, win::IID_IImageList, list.put())))
    return nullptr;
  win::HICON icon = nullptr;
  if (!list || win::FAILED(list->GetIcon(index, win::ILD_TRANSPARENT, &icon))) return nullptr;
  return icon;
}

// Step 2 of the chain: the icon of a shell item (packaged application, Recycle Bin, This PC).
win::HICON shell_item_icon(std::string_view path, Special special) {
  win::PIDLIST_ABSOLUTE item = nullptr;
  if (parse_apps_folder_id(path)) {
    if (win::FAILED(win::SHParseDisplayName(wide(path).c_str(), nullptr, &item, 0, nullptr))) item = nullptr;
  } else if (special != Special::none) {
    const win::KNOWNFOLDERID& id =
        special == Special::recycle_bin ? win::FOLDERID_RecycleBinFolder : win::FOLDERID_ComputerFolder;
    if (win::FAILED(win::SHGetKnownFolderIDList(id, 0, nullptr, &item))) item = nullptr;
  }
  if (!item) return nullptr;
  win::HICON icon = nullptr;
  win::SHFILEINFOW info;
  // With SHGFI_PIDL the function reads this pointer as an item list, not as text, so the cast is
  // needed and the flag must stay in both calls.
  const auto as_path = reinterpret_cast<win::LPCWSTR>(item);
  // The index comes first because the image list holds larger pictures than SHGFI_ICON delivers;
  // that flag is the fallback.
  if (win::SHGetFileInfoW(as_path, 0, &info, sizeof info, win::SHGFI_SYSICONINDEX | win::SHGFI_PIDL) &&
      info.iIcon >= 0) {
    icon = system_list_icon(info.iIcon);
  }
  if (!valid(icon)) {
    icon = nullptr;
    win::SHFILEINFOW with_icon;
    if (win::SHGetFileInfoW(as_path, 0, &with_icon, sizeof with_icon, win::SHGFI_ICON | win::SHGFI_PIDL) &&
        valid(with_icon.hIcon))
      icon = with_icon.hIcon;
  }
  // Freed only here, after both queries have used it. The icon does not depend on it and belongs
  // to the caller.
  win::ILFree(item);
  return icon;
}

}  // namespace

// Swaps blue and red and settles the alpha. Both buffers must hold width * height * 4 bytes.
base::RgbaImage icon_pixels_to_rgba(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>* mask,
                                    std::uint32_t width, std::uint32_t height) {
  base::RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  const std::size_t n = out.pixels.size() / 4;
  bool any_alpha = false;
  // Older icons leave the fourth byte 0 everywhere, which would make them invisible. If no pixel
  // has alpha, the mask decides, where black means opaque: bytes 10, 20, 30, 0 with mask 0 become
  // 30, 20, 10, 255. A single nonzero alpha makes the whole image use its own.
  for (std::size_t i = 0; i < n && !any_alpha; ++i) any_alpha = bgra[i * 4 + 3] != 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = &out.pixels[i * 4];
    p[0] = bgra[i * 4 + 2];
    p[1] = bgra[i * 4 + 1];
    p[2] = bgra[i * 4 + 0];
    if (any_alpha) p[3] = bgra[i * 4 + 3];
    else if (mask) p[3] = (*mask)[i * 4] == 0 ? 255 : 0;
    else p[3] = 255;
  }
  return out;
}

// Cuts a small picture out of a large empty canvas, as when a 48 x 48 icon sits in the corner of a
// 256 x 256 bitmap: columns and rows 0 to 47 plus the margin give 0 to 49, a 50 x 50 result.
base::RgbaImage trim_to_visible(const base::RgbaImage& image) {
  const std::int64_t w = image.width, h = image.height;
  // The bounds start inverted, so the first visible pixel sets all four; max_c still at -1 means
  // that there was none.
  std::int64_t min_c = w, max_c = -1, min_r = h, max_r = -1;
  for (std::int64_t r = 0; r < h; ++r)
    for (std::int64_t c = 0; c < w; ++c)
      if (image.pixels[static_cast<std::size_t>((r * w + c) * 4 + 3)] >= kVisibleAlpha) {
        min_c = std::min(min_c, c);
        max_c = std::max(max_c, c);
        min_r = std::min(min_r, r);
        max_r = std::max(max_r, r);
      }
  if (max_c < 0) return image;
  const float box_w = static_cast<float>(max_c - min_c + 1), box_h = static_cast<float>(max_r - min_r + 1);
  // A picture filling at least 55 percent both ways stays as it is: in 256 pixels the limit is
  // 140.8, so 141 x 141 is kept and 141 x 100 is trimmed.
  if (box_w >= 0.55f * static_cast<float>(w) && box_h >= 0.55f * static_cast<float>(h)) return image;
  const std::int64_t left = std::max<std::int64_t>(min_c - 2, 0), top = std::max<std::int64_t>(min_r - 2, 0);
  const std::int64_t right = std::min(max_c + 2, w - 1), bottom = std::min(max_r + 2, h - 1);
  const std::int64_t pw = right - left + 1, ph = bottom - top + 1;
  // Capped at the shorter side of the image, so only a bitmap that is not square can fail the test
  // below.
  const std::int64_t side = std::max<std::int64_t>(std::min(std::max(pw, ph), std::min(w, h)), 1);
  // A box wider or taller than the square would not fit in it: keep the whole bitmap.
  if (pw > side || ph > side) return image;
  base::RgbaImage out;
  out.width = out.height = static_cast<std::uint32_t>(side);
  out.pixels.assign(static_cast<std::size_t>(side * side * 4), 0);
  // Centres the box in the transparent square: 44 x 24 in a side of 44 starts at column 0, row 10.
  // An odd remainder goes to the right or bottom.
  const std::int64_t at_c = (side - pw) / 2, at_r = (side - ph) / 2;
  for (std::int64_t r = 0; r < ph; ++r)
    std::memcpy(&out.pixels[static_cast<std::size_t>(((at_r + r) * side + at_c) * 4)],
                &image.pixels[static_cast<std::size_t>(((top + r) * w + left) * 4)], static_cast<std::size_t>(pw * 4));
  return out;
}

IconOutcome icon_to_png_data_url(win::HICON icon) {
  win::ICONINFO info;
  // Windows hands out new bitmaps here that the caller must delete; Release does that on every
  // return path below. The icon itself stays the caller's.
  if (!win::GetIconInfo(icon, &info))
    return base::err(hresult_text(static_cast<std::uint32_t>(win::HRESULT_FROM_WIN32(win::GetLastError()))));
  // If both handles are the same bitmap, only the colour one is marked, so it is not deleted
  // twice.
  const bool has_color = valid(info.hbmColor), has_mask = valid(info.hbmMask) && info.hbmMask != info.hbmColor;
  struct Release {
    win::ICONINFO& info;
    bool color, mask;
    win::HDC dc = nullptr;
    ~Release() {
      if (color) win::DeleteObject(info.hbmColor);
      if (mask) win::DeleteObject(info.hbmMask);
      if (dc) win::DeleteDC(dc);
    }
  } release{info, has_color, has_mask};
  win::HBITMAP source = has_color ? info.hbmColor : info.hbmMask;
  win::BITMAP bm;
  if (!valid(source) || win::GetObjectW(source, sizeof bm, &bm) == 0) return none();
  const std::uint32_t width =
      static_cast<std::uint32_t>(bm.bmWidth > 0 ? bm.bmWidth : win::GetSystemMetrics(win::SM_CXICON));
  const std::uint32_t height =
      static_cast<std::uint32_t>(bm.bmHeight > 0 ? bm.bmHeight : win::GetSystemMetrics(win::SM_CYICON));
  // Stored in the guard at once, so that the early returns release it as well.
  release.dc = win::CreateCompatibleDC(nullptr);
  if (!release.dc) return none();
  std::vector<std::uint8_t> pixels, mask;
  if (!read_dib(release.dc, source, width, height, &pixels)) return none();
  // An unreadable mask is no failure: an image without alpha then simply becomes opaque.
  const bool mask_read = valid(info.hbmMask) && read_dib(release.dc, info.hbmMask, width, height, &mask);
  base::Result<std::string> url =
      base::rgba_to_png_data_url(trim_to_visible(icon_pixels_to_rgba(pixels, mask_read ? &mask : nullptr, width, height)));
  if (!url) return base::err(url.error());
  return std::optional<std::string>(std::move(*url));
}

IconOutcome icon_from_file_index(std::string_view path, int index) {
  win::HICON large = nullptr;
  const win::HRESULT hr = win::SHDefExtractIconW(wide(path).c_str(), index, 0, &large, nullptr, kSize256With16);
  // The call can report success without delivering an icon, so the handle is tested too.
  if (win::FAILED(hr) || !valid(large)) return none();
  return convert_owned(large);
}

IconOutcome icon_from_hicon_copy(win::HICON icon) {
  if (!valid(icon)) return none();
  // convert_owned destroys what it is given, so it gets a copy and the caller's icon survives.
  win::HICON copy = win::CopyIcon(icon);
  if (!valid(copy)) return none();
  return convert_owned(copy);
}

IconOutcome icon_for_path(std::string_view path) {
  const Special special = special_folder(path);
  win::HICON item_icon = nullptr;
  {
    // COM is initialised just for the shell lookup. The icon is a plain handle and stays usable
    // after the scope ends.
    win::ComInit com(win::COINIT_APARTMENTTHREADED);
    item_icon = shell_item_icon(path, special);
  }
  if (item_icon) {
    IconOutcome out = convert_owned(item_icon);
    if (!is_none(out)) return out;
  } else if (special != Special::none) {
    // The system's own pictures of the two folders, from imageres.dll.
    const std::string imageres = join_path(windows_directory(), "System32\\imageres.dll");
    win::HICON large = nullptr;
    const win::HRESULT hr = win::SHDefExtractIconW(wide(imageres).c_str(), special == Special::recycle_bin ? 49 : 104,
                                                   0, &large, nullptr, kSize256With16);
    if (win::SUCCEEDED(hr) && valid(large)) {
      IconOutcome out = convert_owned(large);
      if (!is_none(out)) return out;
    }
  }
  std::string source(path);
  // Chooses the file to take the icon from: a shortcut's target, else the program behind its URI.
  // Without either, the path itself is used.
  if (has_extension(path, "lnk")) {
    std::optional<std::string> target = resolve_shortcut(path, true);
    if (target && !base::trim(*target).empty()) source = *target;
    else if (std::optional<std::string> exe = resolve_uri_executable(path)) source = *exe;
  } else if (std::optional<std::string> exe = resolve_uri_executable(path)) {
    source = *exe;
  }
  const std::u16string wsource = wide(source);
  win::HICON large = nullptr;
  // Index 0 is the file's first icon. Files without icons of their own go on to the shell query
  // below.
  if (win::SUCCEEDED(win::SHDefExtractIconW(wsource.c_str(), 0, 0, &large, nullptr, kSize128)) && valid(large)) {
    IconOutcome out = convert_owned(large);
    if (!is_none(out)) return out;
  }
  win::SHFILEINFOW info;
  if (win::SHGetFileInfoW(wsource.c_str(), 0, &info, sizeof info, win::SHGFI_ICON) && valid(info.hIcon)) {
    IconOutcome out = convert_owned(info.hIcon);
    if (!is_none(out)) return out;
  }
  win::SHFILEINFOW index;
  // Asks about the path as given, not the resolved source, so a shortcut whose target yielded
  // nothing still gets a picture.
  if (win::SHGetFileInfoW(wide(path).c_str(), 0, &index, sizeof index, win::SHGFI_SYSICONINDEX) && index.iIcon >= 0) {
    if (win::HICON icon = system_list_icon(index.iIcon); valid(icon)) {
      IconOutcome out = convert_owned(icon);
      if (!is_none(out)) return out;
    }
  }
  return none();
}

}  // namespace files
