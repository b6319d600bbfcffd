// Icons: held by the session (a handle works in every process), read through process-local bitmaps
// and memory DCs; the shell's file icons, the system image list and icon extraction from files.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/codec.h"
#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/gdi32.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/icon_art.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/shell32.h"
#include "platform/win/shell_items.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win {

using client::json;

namespace {

constexpr DWORD kInvalidIconHandle = 1402;  // ERROR_INVALID_CURSOR_HANDLE
constexpr std::uint32_t kDefaultIconSize = 32;

// The view borrows the vector's memory, so the vector must outlive it.
std::string_view bytes_of(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Given pixels travel as Base64 (a third less text to write and parse than hex).
base::Result<std::string> pixel_bytes(const json& r, const char* key) {
  auto it = r.find(key);
  // A missing or non-text entry gives an empty string rather than an error, so a description
  // without a mask still reads as an icon with an empty one.
  if (it == r.end() || !it->is_string()) return std::string();
  return base::base64_decode(it->get_ref<const std::string&>());
}

// What an icon holds: pixels the session drew (or was given), read from its description.
bool icon_pixels_of(HICON icon, icon_art::Pixels* out) {
  json r = client::call({{"op", "icon_info"}, {"icon", client::id(icon)}});
  if (!r.is_object()) return false;
  // The session describes an icon either by design, colour and size, which are redrawn here, or by
  // its raw pixels, which are decoded below.
  if (r.contains("design")) {
    *out = icon_art::draw(r.value("design", ""), r.value("rgb", 0u), r.value("size", kDefaultIconSize));
    return true;
  }
  out->width = r.value("w", 0u);
  out->height = r.value("h", 0u);
  base::Result<std::string> bgra = pixel_bytes(r, "bgra"), mask = pixel_bytes(r, "mask");
  if (!bgra || !mask) return false;
  out->bgra.assign(bgra->begin(), bgra->end());
  out->mask.assign(mask->begin(), mask->end());
  // Callers rely on four bytes for each pixel, so a buffer of another length is refused. The
  // mask's length is not tested here.
  return out->bgra.size() == static_cast<std::size_t>(out->width) * out->height * 4;
}

PIDLIST_ABSOLUTE new_item(ItemKind kind, std::u16string_view text) { return shell_items::make(kind, text); }

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// How the shell pictures an item: a design and its colour; `key` names it for registered icons.
struct Look {
  std::string design;
  std::uint32_t rgb = 0;
  std::string key;  // the lower-case Windows path of a file, "" otherwise
};

// Fails for a path that does not map or does not exist, so a look is given only for something
// present.
bool look_of_path(std::u16string_view path, Look* look) {
  auto m = paths::map(path);
  if (m.error || !m.exists) return false;
  DWORD a = GetFileAttributesW(m.windows.c_str());
  const std::string windows = wire::utf8(m.windows);
  // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
  // text as the name.
  const std::string name = windows.substr(windows.find_last_of('\\') + 1);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
  // first.
  const bool directory = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  look->design = icon_art::design_of_file(name, directory);
  const std::size_t dot = name.find_last_of('.');
  // The colour follows the lower-cased extension, so "a.PDF" and "b.pdf" share one; a name without
  // a dot takes the colour of the empty text.
  look->rgb = directory ? 0 : icon_art::colour_of(dot == std::string::npos ? std::string() : lower_ascii(name.substr(dot + 1)));
  // Executables are coloured by their whole name instead, so two programs in one folder can be
  // told apart although both end in "exe".
  if (look->design == "executable") look->rgb = icon_art::colour_of(lower_ascii(name));
  look->key = wire::utf8(wire::lower(m.windows));
  return true;
}

bool look_of_item(PCIDLIST_ABSOLUTE item, Look* look) {
  if (!item) return false;
  switch (item->kind) {
    case ItemKind::path: return look_of_path(item->text, look);
    case ItemKind::recycle_bin: look->design = "recycle_bin"; return true;  // empty or full: the session knows
    case ItemKind::computer: look->design = "computer"; return true;
    case ItemKind::packaged_app:
      look->design = "packaged_app";
      look->rgb = icon_art::colour_of(wire::utf8(wire::lower(item->text)));
      // The prefix keeps application ids apart from the lower-case file paths used as keys
      // elsewhere.
      look->key = "app:" + wire::utf8(wire::lower(item->text));
      return true;
  }
  return false;
}

HICON session_icon(const Look& look, std::uint32_t size) {
  return client::handle<HICON>(client::call(
      {{"op", "shell_icon"}, {"key", look.key}, {"design", look.design}, {"rgb", look.rgb}, {"size", size}}));
}

int image_list_index(const Look& look) {
  json r = client::call({{"op", "image_list_index"}, {"key", look.key}, {"design", look.design}, {"rgb", look.rgb}});
  // SHGetFileInfoW takes the negative index as failure.
  return r.is_number() ? r.get<int>() : -1;
}

// The system image list at one size.
class ImageList final : public IImageList {
 public:
  explicit ImageList(std::uint32_t size) : size_(size) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IImageList, this}}, iid, out); }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    // The destructor is private, so the object ends here, with its last reference; n is a local
    // copy because refs_ is gone after the delete.
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetIcon(int index, UINT, HICON* icon) override {
    if (!icon) return E_POINTER;
    *icon = client::handle<HICON>(client::call({{"op", "image_list_icon"}, {"index", index}, {"size", size_}}));
    // A null handle from the session is reported as a bad index, with *icon already set to null.
    return *icon ? S_OK : E_INVALIDARG;
  }
  HRESULT GetIconSize(int* cx, int* cy) override {
    if (!cx || !cy) return E_POINTER;
    *cx = *cy = static_cast<int>(size_);
    return S_OK;
  }
  HRESULT GetImageCount(int* count) override {
    if (!count) return E_POINTER;
    json r = client::call({{"op", "image_list_count"}});
    *count = r.is_number() ? r.get<int>() : 0;
    return S_OK;
  }

 private:
  ~ImageList() = default;
  com::RefCount refs_;
  std::uint32_t size_;
};

bool ends_with_icase(std::u16string_view s, std::u16string_view tail) {
  // The length test must come first: with a shorter s the subtraction would wrap and substr would
  // throw.
  return s.size() >= tail.size() && wire::lower(s.substr(s.size() - tail.size())) == wire::lower(tail);
}

}  // namespace

// ---- user32: icons ----
HICON LoadIconW(HINSTANCE, LPCWSTR) {
  // Both arguments are ignored: whatever name is asked for, the session makes a plain application
  // icon in the same blue.
  return client::handle<HICON>(client::call({{"op", "new_icon"}, {"design", "application"}, {"rgb", 0x2F7BEA}}));
}

HICON CopyIcon(HICON icon) {
  if (!icon) {
    SetLastError(kInvalidIconHandle);
    return nullptr;
  }
  // Only the handle is sent; the session makes the copy from the icon it already holds, so no
  // pixels travel.
  return client::handle<HICON>(client::call({{"op", "new_icon"}, {"from", client::id(icon)}}));
}

HICON CreateIcon(HINSTANCE, int width, int height, BYTE planes, BYTE bits_per_pixel, const BYTE* and_bits,
                 const BYTE* xor_bits) {
  // Only one-plane, 32-bit icons of 1 to 256 pixels a side are taken. The limits also keep the
  // size arithmetic below small.
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || planes != 1 || bits_per_pixel != 32 || !and_bits ||
      !xor_bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // Rows of the one-bit mask are padded to 16 bits: a width of 16 takes 2 bytes, 17 or 20 takes 4.
  const std::size_t stride = (w + 15) / 16 * 2;
  std::string mask(w * h, '\0');
  bool any = false;
  // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 with the bit 0x20. Each set
  // bit becomes one byte of 1 in the unpadded mask.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (and_bits[y * stride + x / 8] & (0x80 >> (x % 8))) mask[y * w + x] = 1, any = true;
  // An all-zero mask is sent as empty, the form icon_art::Pixels uses for it.
  if (!any) mask.clear();
  // Rows of 32-bit pixels need no padding, so the caller's buffer must hold width * height * 4
  // bytes.
  const std::string bgra(reinterpret_cast<const char*>(xor_bits), w * h * 4);
  return client::handle<HICON>(client::call({{"op", "CreateIcon"},
                                             {"w", width},
                                             {"h", height},
                                             {"bgra", base::base64_encode(bgra)},
                                             {"mask", base::base64_encode(mask)}}));
}

BOOL DestroyIcon(HICON icon) {
  json r = client::call({{"op", "DestroyIcon"}, {"icon", client::id(icon)}});
  return r.is_boolean() && r.get<bool>();
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  icon_art::Pixels px;
  if (!icon_pixels_of(icon, &px)) {
    // An error already set is kept; the handle error only fills in when there is none.
    if (GetLastError() == 0) SetLastError(kInvalidIconHandle);
    return FALSE;
  }
  // The mask bitmap is marked as 1 bit deep but stored with four bytes per pixel like the colour
  // one. It starts black, which means drawn.
  gdi::Bitmap mask{px.width, px.height, 1, std::vector<std::uint8_t>(px.bgra.size(), 0)};
  // An empty mask skips the loop and leaves the bitmap black. Transparent pixels turn white in B,
  // G and R, and the second bound guards against a mask longer than the picture.
  for (std::size_t i = 0; i < px.mask.size() && i * 4 < mask.bgra.size(); ++i)
    if (px.mask[i]) std::memset(&mask.bgra[i * 4], 0xFF, 3);
  info->fIcon = TRUE;
  info->xHotspot = px.width / 2;
  info->yHotspot = px.height / 2;
  // The pixels are moved out here, so the mask, whose size comes from px.bgra, has to be built
  // before. Both bitmaps are new, and the caller has to delete them.
  info->hbmColor = gdi::new_bitmap(gdi::Bitmap{px.width, px.height, 32, std::move(px.bgra)});
  info->hbmMask = gdi::new_bitmap(std::move(mask));
  return TRUE;
}

// ---- shell32: item lists ----
PIDLIST_ABSOLUTE shell_items::make(ItemKind kind, std::u16string_view text) {
  // Kind and text share a single block, so ILFree can release an item with one CoTaskMemFree.
  auto* item = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(ITEMIDLIST) + text.size() * sizeof(WCHAR)));
  if (!item) return nullptr;
  item->kind = kind;
  std::copy(text.begin(), text.end(), item->text);
  item->text[text.size()] = 0;
  return item;
}

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
  if (!path) return nullptr;
  auto m = paths::map(path);
  if (m.error || !m.exists) {
    // A mapping error is passed on as it is; a path that maps but is absent becomes
    // ERROR_FILE_NOT_FOUND. SHParseDisplayName builds its result from this value.
    SetLastError(m.error ? m.error : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return new_item(ItemKind::path, m.windows);
}

void ILFree(PIDLIST_ABSOLUTE pidl) { CoTaskMemFree(pidl); }

HRESULT SHParseDisplayName(LPCWSTR name, void*, PIDLIST_ABSOLUTE* pidl, ULONG, ULONG* attributes) {
  if (!name || !pidl) return E_INVALIDARG;
  *pidl = nullptr;
  if (attributes) *attributes = 0;
  std::u16string text(name);
  constexpr std::u16string_view kApps = u"shell:appsfolder";
  // The text must be longer than the prefix before the separator after it can be read.
  // "shell:AppsFolder\Foo" gives the id "Foo", while the bare folder name goes on to be tried as a
  // path.
  if (text.size() > kApps.size() && wire::lower(text.substr(0, kApps.size())) == kApps &&
      (text[kApps.size()] == u'\\' || text[kApps.size()] == u'/')) {
    std::u16string id = text.substr(kApps.size() + 1);
    json r = client::call({{"op", "packaged_app"}, {"id", wire::utf8(id)}});
    // An application the session does not know is refused here, so no item is made for it.
    if (!r.is_object()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *pidl = new_item(ItemKind::packaged_app, id);
    return S_OK;
  }
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(name)) {
    *pidl = item;
    return S_OK;
  }
  // HRESULT_FROM_WIN32(0) is S_OK, so a zero last error is replaced to keep the failure visible.
  return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND);
}

HRESULT SHGetKnownFolderIDList(REFKNOWNFOLDERID id, DWORD, HANDLE, PIDLIST_ABSOLUTE* pidl) {
  if (!pidl) return E_INVALIDARG;
  *pidl = nullptr;
  // These two folders are items without a path; other ids are resolved to a path and become
  // ordinary path items.
  if (id == FOLDERID_RecycleBinFolder) *pidl = new_item(ItemKind::recycle_bin, u"");
  else if (id == FOLDERID_ComputerFolder) *pidl = new_item(ItemKind::computer, u"");
  else {
    LPWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    if (FAILED(hr)) return hr;
    *pidl = new_item(ItemKind::path, path);
    // The item holds its own copy of the text, so the path string can be freed at once.
    CoTaskMemFree(path);
  }
  // One test covers the three branches: a null item here means the allocation failed.
  return *pidl ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY children, DWORD) {
  if (!folder || folder->kind != ItemKind::path) return E_INVALIDARG;
  std::u16string target = folder->text;
  json selection = json::array();
  std::u16string shown = target;
  if (count == 0) {
    // The item itself is selected in its folder.
    const std::size_t slash = target.find_last_of(u'\\');
    // A drive root such as "C:\" ends in its backslash, so it has no parent to show and is opened
    // itself with nothing selected.
    if (slash != std::u16string::npos && slash + 1 < target.size()) {
      // A slash at index 2 belongs to the root and is kept: "C:\a.txt" shows "C:\", while
      // "C:\dir\a.txt" shows "C:\dir".
      shown = target.substr(0, slash == 2 ? 3 : slash);
      selection.push_back(wire::utf8(target));
    }
  } else {
    // Null children and those that are not paths are passed over. A child's text is sent
    // unchanged, not joined to the folder.
    for (UINT i = 0; i < count; ++i)
      if (children && children[i] && children[i]->kind == ItemKind::path) selection.push_back(wire::utf8(children[i]->text));
  }
  json r = client::call({{"op", "folder_view"}, {"folder", wire::utf8(shown)}, {"selection", selection}});
  return r.is_boolean() && r.get<bool>() ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// ---- shell32: file icons ----
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD, SHFILEINFOW* info, UINT size, UINT flags) {
  if (!path || (info && size < sizeof(SHFILEINFOW))) return 0;
  Look look;
  // With SHGFI_PIDL the path argument is really a pointer to an item list, so it must not be read
  // as text.
  const bool found = (flags & SHGFI_PIDL) ? look_of_item(reinterpret_cast<PCIDLIST_ABSOLUTE>(path), &look)
                                          : look_of_path(path, &look);
  if (!found) return 0;
  // Without a structure to fill, the call only tells whether the item was found, and no icon is
  // asked for.
  if (!info) return 1;
  *info = SHFILEINFOW{};
  // An icon request fills in the index as well. The index comes first, so a failure there returns
  // before an icon has been made.
  if (flags & (SHGFI_SYSICONINDEX | SHGFI_ICON)) {
    info->iIcon = image_list_index(look);
    if (info->iIcon < 0) return 0;
  }
  if (flags & SHGFI_ICON) {
    info->hIcon = session_icon(look, (flags & SHGFI_SMALLICON) ? 16 : kDefaultIconSize);
    if (!info->hIcon) return 0;
  }
  if (flags & SHGFI_DISPLAYNAME) {
    const std::u16string text = (flags & SHGFI_PIDL) ? std::u16string(reinterpret_cast<PCIDLIST_ABSOLUTE>(path)->text)
                                                     : std::u16string(path);
    // The name is cut from the text as the caller gave it, not from the mapped path; text without
    // a backslash is used whole.
    client::copy_out(text.substr(text.find_last_of(u'\\') + 1), info->szDisplayName, MAX_PATH);
  }
  return (flags & SHGFI_SYSICONINDEX) ? 0x1 : 1;  // the image list stands for itself
}

HRESULT SHGetImageList(int list, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::uint32_t size;
  switch (list) {
    case SHIL_LARGE: size = 32; break;
    case SHIL_SMALL:
    case SHIL_SYSSMALL: size = 16; break;
    case SHIL_EXTRALARGE: size = 48; break;
    case SHIL_JUMBO: size = 256; break;
    default: return E_INVALIDARG;
  }
  auto* images = new ImageList(size);
  // On success the caller holds a reference of its own, and the Release below drops the one from
  // creation. For an interface the list lacks, that Release destroys it.
  const HRESULT hr = images->QueryInterface(iid, out);
  images->Release();
  return hr;
}

HRESULT SHDefExtractIconW(LPCWSTR icon_file, int index, UINT, HICON* large, HICON* small, UINT sizes) {
  if (!icon_file) return E_INVALIDARG;
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  std::u16string file(icon_file);
  Look look;
  // The system's own pictures, by index inside imageres.dll.
  if (ends_with_icase(file, u"\\System32\\imageres.dll")) {
    if (index == 49) look.design = "recycle_bin_empty";
    else if (index == 104) look.design = "computer";
    else return E_FAIL;
  } else {
    // A file offers a single picture, so any index but 0 fails.
    if (index != 0 || !look_of_path(file, &look)) return E_FAIL;
    // Only executables and files the session holds an icon for carry icons of their own.
    json registered = client::call({{"op", "has_file_icon"}, {"key", look.key}});
    // A plain document therefore fails here, although SHGetFileInfoW still gives it the picture of
    // its kind.
    if (look.design != "executable" && !(registered.is_boolean() && registered.get<bool>())) return E_FAIL;
  }
  // The low word is the large size and the high word the small one: 0x00100030 asks for 48 and 16.
  // A zero word falls back to 32 or 16.
  const std::uint32_t large_size = LOWORD(sizes) ? LOWORD(sizes) : kDefaultIconSize;
  const std::uint32_t small_size = HIWORD(sizes) ? HIWORD(sizes) : 16;
  // A null output pointer means that size is not wanted, and no icon is requested for it.
  if (large && !(*large = session_icon(look, large_size))) return E_FAIL;
  if (small && !(*small = session_icon(look, small_size))) return E_FAIL;
  return S_OK;
}

namespace sim {

base::Status set_file_icon(LPCWSTR path, const IconImage& image) {
  if (!path) return base::err("set_file_icon: no path");
  // A 2 by 2 image needs 16 bytes of pixels and a mask of either 0 or 4 bytes.
  if (image.bgra.size() != static_cast<std::size_t>(image.width) * image.height * 4 ||
      (!image.mask.empty() && image.mask.size() != static_cast<std::size_t>(image.width) * image.height))
    return base::err("set_file_icon: the pixel buffers do not match the size");
  auto m = paths::map(path);
  // The key has the same form as the one look_of_path builds, so later lookups of the file name
  // the same entry. The file need not exist, and a path that does not map is lower-cased as given.
  std::string key = m.error ? wire::utf8(wire::lower(path)) : wire::utf8(wire::lower(m.windows));
  json r = client::call({{"op", "sim.set_file_icon"},
                         {"key", key},
                         {"w", image.width},
                         {"h", image.height},
                         {"bgra", base::base64_encode(bytes_of(image.bgra))},
                         {"mask", base::base64_encode(bytes_of(image.mask))}});
  if (r.is_boolean() && r.get<bool>()) return base::ok();
  return base::err("set_file_icon failed");
}

// Reads through the same helper as GetIconInfo but returns the mask as stored, one byte per pixel
// or empty, without making bitmaps.
base::Result<IconImage> icon_pixels(HICON icon) {
  icon_art::Pixels px;
  if (!icon_pixels_of(icon, &px)) return base::err("not an icon of the session");
  return IconImage{px.width, px.height, std::move(px.bgra), std::move(px.mask)};
}

}  // namespace sim
}  // namespace win
