// The shell-link binary layout of .lnk files, and reading and writing such a file.
#include "platform/win/shell_link.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"

namespace win {
namespace shell_link {
namespace {

// Both the size this file writes and the only one decode accepts. Fields sit at fixed offsets
// inside these 76 bytes (flags at 20, hotkey at 64), and the optional parts follow from offset
// 0x4C.
constexpr DWORD kHeaderSize = 0x4C;
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr DWORD kHasLinkTargetIdList = 0x1;
constexpr DWORD kHasLinkInfo = 0x2;
constexpr DWORD kHasName = 0x4;
constexpr DWORD kHasRelativePath = 0x8;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kHasIconLocation = 0x40;
constexpr DWORD kIsUnicode = 0x80;
constexpr DWORD kHasExpString = 0x200;

// LinkInfoFlags
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

// Signatures of the extra-data blocks that decode looks into. Each block starts with its own size
// and then this signature, both 32-bit, so the payload begins 8 bytes in.
constexpr DWORD kEnvironmentVariableBlock = 0xA0000001;
constexpr DWORD kPropertyStoreBlock = 0xA0000009;
constexpr DWORD kSerializedStorageVersion = 0x53505331;  // "1SPS"
constexpr WORD kVtLpwstr = 0x1F;
// PKEY_AppUserModel_ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5, as its GUID bytes are stored.
constexpr BYTE kAppUserModelFormat[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                          0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
constexpr DWORD kAppUserModelIdPid = 5;
constexpr DWORD kDriveFixed = 3;

// Builds the file image front to back. Numbers are copied in the host's byte order, so the
// little-endian layout of the file relies on a little-endian host. Sizes and offsets not known yet
// are written as zero and filled in later with patch_u32.
class Writer {
 public:
  void u16(WORD v) { raw(&v, 2); }
  void u32(DWORD v) { raw(&v, 4); }
  void raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  void zeros(std::size_t n) { out_.append(n, '\0'); }
  void wide_z(std::u16string_view s) {
    raw(s.data(), s.size() * 2);
    u16(0);
  }
  // The ANSI twin of a path: what is not ASCII becomes "?" (readers take the Unicode form).
  void ansi_z(std::u16string_view s) {
    for (char16_t c : s) out_.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    out_.push_back('\0');
  }
  std::size_t size() const { return out_.size(); }
  // Overwrites four bytes already written. `at` is counted from the start of the whole image, and
  // at + 4 must not pass size(), as nothing is checked or grown here.
  void patch_u32(std::size_t at, DWORD v) { std::memcpy(out_.data() + at, &v, 4); }
  // Moves the buffer out, so this has to be the last call on a Writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads at absolute offsets and reports failure when a read would leave the data, so callers can
// pass offsets taken straight from the file. It only views the bytes; the buffer must outlive it.
// Copying with memcpy also allows numbers at odd offsets, which occur after the ANSI texts.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u16(std::size_t at, WORD* v) const { return copy(at, v, 2); }
  bool u32(std::size_t at, DWORD* v) const { return copy(at, v, 4); }
  // A NUL-terminated UTF-16 text starting at `at`.
  std::optional<std::u16string> wide_z(std::size_t at, std::size_t end) const {
    std::u16string s;
    // Both limits apply: `end` keeps the text inside its enclosing structure, b_.size() inside the
    // file. Reaching either before a NUL gives nullopt, which is different from an empty text.
    for (std::size_t i = at; i + 1 < end && i + 1 < b_.size(); i += 2) {
      WORD c = 0;
      u16(i, &c);
      if (c == 0) return s;
      s.push_back(c);
    }
    return std::nullopt;
  }
  // A NUL-terminated text of the system's ANSI code page.
  std::optional<std::u16string> ansi_z(std::size_t at, std::size_t end) const {
    for (std::size_t i = at; i < end && i < b_.size(); ++i)
      if (b_[i] == '\0') return base::decode_gbk_utf16_lossy(b_.substr(at, i - at));
    return std::nullopt;
  }
  // A counted text without a NUL. `units` means UTF-16 units or ANSI bytes depending on `unicode`:
  // 5 units take 10 bytes in the first case and 5 in the second.
  bool text(std::size_t at, std::size_t units, bool unicode, std::u16string* out) const {
    const std::size_t bytes = units * (unicode ? 2 : 1);
    if (at + bytes > b_.size()) return false;
    if (unicode) {
      out->resize(units);
      std::memcpy(out->data(), b_.data() + at, bytes);
    } else {
      *out = base::decode_gbk_utf16_lossy(b_.substr(at, bytes));
    }
    return true;
  }
  std::size_t size() const { return b_.size(); }
  std::string_view bytes(std::size_t at, std::size_t n) const {
    // A range that does not fit gives an empty view, which then fails the comparison with the
    // 16-byte format id.
    return at + n <= b_.size() ? b_.substr(at, n) : std::string_view();
  }

 private:
  bool copy(std::size_t at, void* v, std::size_t n) const {
    if (at + n > b_.size() || at + n < at) return false;
    std::memcpy(v, b_.data() + at, n);
    return true;
  }
  std::string_view b_;
};

// Two leading separators, of either kind, followed by at least one more character. "\\" alone
// counts as a local path.
bool is_network_path(std::u16string_view p) {
  return p.size() > 2 && (p[0] == u'\\' || p[0] == u'/') && (p[1] == u'\\' || p[1] == u'/');
}

// "\\server\share" and the rest after it ("" when the path is the share itself).
void split_share(std::u16string_view p, std::u16string* share, std::u16string* rest) {
  std::size_t i = 2, parts = 0;
  while (i < p.size() && parts < 2) {
    while (i < p.size() && p[i] != u'\\' && p[i] != u'/') ++i;
    // Steps over the separator after the server name only. After the second part `i` stays on the
    // separator, so "\\srv\pub\a\b" splits into "\\srv\pub" and "a\b".
    if (++parts < 2 && i < p.size()) ++i;
  }
  *share = std::u16string(p.substr(0, i));
  *rest = i < p.size() ? std::u16string(p.substr(i + 1)) : std::u16string();
}

// Appends the LinkInfo structure, whose offsets count from its own start rather than from the
// file's. For "C:\a" the volume id lies at 0x24, the ANSI path at 0x35, the Unicode path at 0x3A,
// the empty suffixes at 0x44 and 0x45, and the total size is 0x47.
void write_link_info(Writer& w, std::u16string_view target) {
  const std::size_t start = w.size();
  constexpr DWORD kInfoHeader = 0x24;  // with the Unicode offsets
  w.u32(0);                            // LinkInfoSize, patched below
  w.u32(kInfoHeader);
  const bool network = is_network_path(target);
  w.u32(network ? kCommonNetworkRelativeLinkAndPathSuffix : kVolumeIdAndLocalBasePath);
  const std::size_t offsets = w.size();
  w.zeros(kInfoHeader - 12);  // VolumeID, LocalBasePath, CommonNetworkRelativeLink, CommonPathSuffix, 2 × Unicode
  auto here = [&] { return static_cast<DWORD>(w.size() - start); };
  // Slots follow the order listed above: 0 to 3 are the volume id, base path, network part and
  // ANSI suffix, 4 and 5 the Unicode base path and suffix. A slot never set stays zero, which
  // read_link_info takes as absent.
  auto set = [&](int slot, DWORD v) { w.patch_u32(offsets + 4 * slot, v); };
  std::u16string suffix;
  if (network) {
    std::u16string share;
    split_share(target, &share, &suffix);
    set(2, here());
    // Offsets inside the network part count from here, not from the LinkInfo start, hence the
    // separate base for the two patches below.
    const std::size_t cnrl = w.size();
    constexpr DWORD kCnrlHeader = 0x1C;  // NetNameOffset > 0x14: the Unicode offsets follow
    w.u32(0);                            // size, patched below
    w.u32(0);                            // flags: no device, no provider type
    w.u32(kCnrlHeader);
    w.u32(0);
    w.u32(0);
    const std::size_t unicode_offsets = w.size();
    w.u32(0);
    w.u32(0);
    w.ansi_z(share);
    w.patch_u32(unicode_offsets, static_cast<DWORD>(w.size() - cnrl));
    w.wide_z(share);
    w.patch_u32(cnrl, static_cast<DWORD>(w.size() - cnrl));
  } else {
    set(0, here());
    w.u32(0x11);  // VolumeIDSize: the header and an empty label
    w.u32(kDriveFixed);
    w.u32(0);
    // The label offset: 0x10 is just past the four 32-bit fields, where the single zero byte is
    // the empty label.
    w.u32(0x10);
    w.zeros(1);
    set(1, here());
    w.ansi_z(target);
    set(4, here());
    w.wide_z(target);
  }
  set(3, here());
  w.ansi_z(suffix);
  set(5, here());
  w.wide_z(suffix);
  w.patch_u32(start, static_cast<DWORD>(w.size() - start));
}

// The target recorded in a LinkInfo structure that starts at `at`; false when it is damaged.
bool read_link_info(const Reader& r, std::size_t at, std::size_t* next, std::u16string* target) {
  DWORD size, header, flags;
  // 0x1C is the seven 32-bit fields that the older, shorter header has: size, header size, flags
  // and four offsets. The structure must also lie wholly inside the file, since `end` limits the
  // texts read below.
  if (!r.u32(at, &size) || size < 0x1C || at + size > r.size() || !r.u32(at + 4, &header) || !r.u32(at + 8, &flags))
    return false;
  const std::size_t end = at + size;
  *next = end;
  DWORD volume, base, network, suffix, base_unicode = 0, suffix_unicode = 0;
  if (!r.u32(at + 12, &volume) || !r.u32(at + 16, &base) || !r.u32(at + 20, &network) || !r.u32(at + 24, &suffix))
    return false;
  // The two Unicode offsets exist only when the header is at least 0x24 long. Otherwise they stay
  // zero and text_at falls back to the ANSI texts.
  if (header >= 0x24 && (!r.u32(at + 28, &base_unicode) || !r.u32(at + 32, &suffix_unicode))) return false;
  auto text_at = [&](DWORD wide_offset, DWORD ansi_offset) -> std::optional<std::u16string> {
    // The Unicode form wins because the ANSI twin may have lost characters. No offset at all means
    // an empty text, while an offset leading to an unterminated text means damage.
    if (wide_offset) return r.wide_z(at + wide_offset, end);
    if (ansi_offset) return r.ansi_z(at + ansi_offset, end);
    return std::u16string();
  };
  std::optional<std::u16string> tail = text_at(suffix_unicode, suffix);
  if (!tail) return false;
  if (flags & kVolumeIdAndLocalBasePath) {
    std::optional<std::u16string> local = text_at(base_unicode, base);
    if (!local) return false;
    *target = *local + *tail;
    return true;
  }
  if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
    const std::size_t cnrl = at + network;
    DWORD net_offset, net_unicode = 0;
    if (!r.u32(cnrl + 8, &net_offset)) return false;
    // A name offset above 0x14 shows that the longer header is in use, with the Unicode name
    // offset at byte 20. With 0x14 or less, that place already belongs to the name itself.
    if (net_offset > 0x14 && !r.u32(cnrl + 20, &net_unicode)) return false;
    std::optional<std::u16string> share =
        net_unicode ? r.wide_z(cnrl + net_unicode, end) : r.ansi_z(cnrl + net_offset, end);
    if (!share) return false;
    *target = tail->empty() ? *share : *share + u"\\" + *tail;
    return true;
  }
  // Neither kind of target is recorded. That is no error: the empty target lets decode take one
  // from the environment-variable block.
  target->clear();
  return true;
}

// A property-store block with one serialised storage holding the application user model id as a
// VT_LPWSTR value.
void write_property_store(Writer& w, const std::u16string& id) {
  const DWORD chars = static_cast<DWORD>(id.size() + 1);
  DWORD text_bytes = chars * 2;
  // Rounds up to a multiple of four. The id "Ab" needs 3 units with its NUL, so 6 bytes become 8.
  text_bytes = (text_bytes + 3) & ~3u;
  const DWORD value_size = 4 + 4 + 1 + 4 + 4 + text_bytes;  // size, id, reserved, type, count, text
  const DWORD storage_size = 4 + 4 + 16 + value_size + 4;   // … and the terminating value size
  // The block size covers its own 8-byte head, the storage and the closing zero. For the id "App"
  // the value takes 25 bytes, the storage 53 and the block 65.
  w.u32(8 + storage_size + 4);
  w.u32(kPropertyStoreBlock);
  w.u32(storage_size);
  w.u32(kSerializedStorageVersion);
  w.raw(kAppUserModelFormat, 16);
  w.u32(value_size);
  w.u32(kAppUserModelIdPid);
  w.zeros(1);
  w.u16(kVtLpwstr);
  w.u16(0);
  w.u32(chars);
  w.raw(id.data(), id.size() * 2);
  // Supplies the text's NUL together with the padding, as only the characters themselves were
  // copied above.
  w.zeros(text_bytes - id.size() * 2);
  w.u32(0);  // end of the storage's values
  w.u32(0);  // end of the storages
}

// The application user model id of a property-store block, when it holds one.
std::optional<std::u16string> read_property_store(const Reader& r, std::size_t at, std::size_t end) {
  std::size_t storage = at + 8;
  // 24 bytes are the fixed part of a storage: size, version and the 16-byte format id. The values
  // start right after it.
  while (storage + 24 <= end) {
    DWORD storage_size, version;
    if (!r.u32(storage, &storage_size) || storage_size == 0) break;
    if (storage_size < 24 || storage + storage_size > end || !r.u32(storage + 4, &version)) return std::nullopt;
    std::string_view fmt = r.bytes(storage + 8, 16);
    // A storage with another version or format id is stepped over by its size without looking at
    // its values.
    const bool ours = version == kSerializedStorageVersion &&
                      fmt == std::string_view(reinterpret_cast<const char*>(kAppUserModelFormat), 16);
    std::size_t value = storage + 24;
    const std::size_t storage_end = storage + storage_size;
    while (ours && value + 4 <= storage_end) {
      DWORD value_size, pid, count;
      WORD type;
      if (!r.u32(value, &value_size) || value_size == 0) break;
      // 17 bytes precede the text: size (4), id (4), reserved (1), type with padding (4) and count
      // (4). This explains the offsets 9, 13 and 17 used below. A smaller size cannot hold a
      // string value and ends the search.
      if (value + value_size > storage_end || value_size < 17) return std::nullopt;
      if (r.u32(value + 4, &pid) && pid == kAppUserModelIdPid && r.u16(value + 9, &type) && type == kVtLpwstr &&
          r.u32(value + 13, &count))
        return r.wide_z(value + 17, value + value_size);
      value += value_size;
    }
    storage = storage_end;
  }
  return std::nullopt;
}

// Replaces %NAME% parts by the environment's values. If the call fails or the result does not fit
// in 32768 units, the text comes back unexpanded.
std::u16string expand(const std::u16string& s) {
  std::u16string out(32768, u'\0');
  DWORD n = ExpandEnvironmentStringsW(s.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (n == 0 || n > out.size()) return s;
  // The returned length includes the NUL: "C:\Windows" reports 11 and is cut to 10 units.
  out.resize(n - 1);
  return out;
}

}  // namespace

// The flags must be settled first, because they tell a reader which optional parts follow and
// nothing else marks a part as missing. Each condition here therefore has to match the one that
// writes the part below. No item id list is written, so the target lives in the LinkInfo structure
// alone.
std::string encode(const Link& link) {
  Writer w;
  DWORD flags = kIsUnicode;
  if (!link.target.empty()) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.relative_path.empty()) flags |= kHasRelativePath;
  if (!link.working_directory.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.icon_location.empty()) flags |= kHasIconLocation;
  w.u32(kHeaderSize);
  w.raw(kLinkClsid, sizeof kLinkClsid);
  w.u32(flags);
  w.u32(link.target_attributes);
  w.zeros(24);  // creation, access and write times
  w.u32(link.target_size);
  w.u32(static_cast<DWORD>(link.icon_index));
  w.u32(static_cast<DWORD>(link.show));
  w.u16(link.hotkey);
  w.zeros(10);
  if (!link.target.empty()) write_link_info(w, link.target);
  // The order is fixed by the format and must equal the one in decode, as the strings carry no
  // tag. Each is a 16-bit unit count and then the characters, without a NUL.
  for (const std::u16string* s : {&link.description, &link.relative_path, &link.working_directory, &link.arguments,
                                  &link.icon_location}) {
    if (s->empty()) continue;
    w.u16(static_cast<WORD>(s->size()));
    w.raw(s->data(), s->size() * 2);
  }
  if (!link.app_user_model_id.empty()) write_property_store(w, link.app_user_model_id);
  w.u32(0);  // terminal extra-data block
  return w.take();
}

// Walks the parts in file order, with `at` at the start of the next one; each part's size is
// needed to find its successor, so damage in one fails the whole file. The result is built in
// `out` and handed over at the end, leaving `*link` untouched on failure.
bool decode(std::string_view bytes, Link* link) {
  Reader r(bytes);
  DWORD header;
  if (!r.u32(0, &header) || header != kHeaderSize || bytes.size() < kHeaderSize) return false;
  if (std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0) return false;
  Link out;
  DWORD flags, icon_index, show;
  // These reads need no check of their own, since the file is known to hold the full 76-byte
  // header.
  r.u32(20, &flags);
  r.u32(24, &out.target_attributes);
  r.u32(52, &out.target_size);
  r.u32(56, &icon_index);
  r.u32(60, &show);
  r.u16(64, &out.hotkey);
  out.icon_index = static_cast<int>(icon_index);
  out.show = static_cast<int>(show);
  std::size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    WORD size;
    if (!r.u16(at, &size) || at + 2 + size > bytes.size()) return false;
    // The item id list is skipped, not decoded. Its size does not count the 2-byte size field: a
    // list of 0x14 bytes at 0x4C puts the next part at 0x62.
    at += 2 + size;
  }
  if (flags & kHasLinkInfo) {
    std::size_t next;
    if (!read_link_info(r, at, &next, &out.target)) return false;
    at = next;
  }
  const bool unicode = flags & kIsUnicode;
  struct StringField {
    DWORD flag;
    std::u16string* into;
  };
  for (StringField f : {StringField{kHasName, &out.description}, {kHasRelativePath, &out.relative_path},
                        {kHasWorkingDir, &out.working_directory}, {kHasArguments, &out.arguments},
                        {kHasIconLocation, &out.icon_location}}) {
    if (!(flags & f.flag)) continue;
    WORD units;
    if (!r.u16(at, &units) || !r.text(at + 2, units, unicode, f.into)) return false;
    at += 2 + static_cast<std::size_t>(units) * (unicode ? 2 : 1);
  }
  // Extra data: only the environment-variable target is used, the other blocks are skipped.
  for (;;) {
    DWORD size, signature;
    if (!r.u32(at, &size)) return false;
    // A size below 4 is the terminal block. Running out of data before meeting one fails the file,
    // and sizes 4 to 7 are damage, as they have no room for a signature.
    if (size < 4) break;
    if (size < 8 || at + size > bytes.size() || !r.u32(at + 4, &signature)) return false;
    // The block holds a 260-byte ANSI path after its 8-byte head, then a 520-byte Unicode one,
    // which is 260 units. Only the latter is read, and only if LinkInfo gave no target.
    constexpr std::size_t kTargetUnicode = 8 + 260;
    if (signature == kEnvironmentVariableBlock && size >= kTargetUnicode + 520 && out.target.empty() &&
        (flags & kHasExpString)) {
      std::optional<std::u16string> t = r.wide_z(at + kTargetUnicode, at + kTargetUnicode + 520);
      if (t) out.target = expand(*t);
    }
    if (signature == kPropertyStoreBlock && out.app_user_model_id.empty())
      if (std::optional<std::u16string> id = read_property_store(r, at, at + size)) out.app_user_model_id = *id;
    at += size;
  }
  *link = std::move(out);
  return true;
}

}  // namespace shell_link

namespace {

// 1 MiB. A larger file is refused before memory is allocated for it.
constexpr std::size_t kMaxLinkBytes = 1 << 20;

// Must be called before another API call can replace the thread's last error. A last error of zero
// becomes E_FAIL, so the result is a failure in either case.
HRESULT last_error_hresult() {
  const DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

bool read_whole(LPCWSTR path, std::string* bytes, HRESULT* hr) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *hr = last_error_hresult();
    return false;
  }
  LONGLONG size = 0;
  bool ok = GetFileSizeEx(h, &size) && size >= 0 && static_cast<std::size_t>(size) <= kMaxLinkBytes;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size));
    DWORD got = 0;
    // An empty file skips the read and succeeds here; decode then rejects it for lack of a header.
    ok = size == 0 || (ReadFile(h, bytes->data(), static_cast<DWORD>(size), &got, nullptr) && got == size);
  }
  CloseHandle(h);
  if (!ok) *hr = E_FAIL;
  return ok;
}

bool write_whole(LPCWSTR path, const std::string& bytes) {
  // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps others from opening it
  // until the handle is closed.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(h);
  return ok;
}

// What a link records about its target when it is written.
void stamp_target(shell_link::Link& link) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A target that is empty or cannot be queried leaves the attributes and size as they were, so a
  // link to something absent can still be saved.
  if (link.target.empty() || !GetFileAttributesExW(link.target.c_str(), GetFileExInfoStandard, &data)) return;
  link.target_attributes = data.dwFileAttributes;
  // The format has 32 bits for the size, so a target of 4 GiB or more is recorded by its low half:
  // 4 GiB + 5 bytes gives 5.
  link.target_size = data.nFileSizeLow;
}

}  // namespace

// A file that cannot be opened returns the system's error, whereas one that is too large,
// unreadable or malformed returns E_FAIL. `*link` changes only on success.
HRESULT shell_link::load(LPCWSTR path, Link* link) {
  std::string bytes;
  HRESULT hr = S_OK;
  if (!read_whole(path, &bytes, &hr)) return hr;
  return decode(bytes, link) ? S_OK : E_FAIL;
}

// The link is not const because stamp_target refreshes its attributes and size first; the caller
// sees the new values.
HRESULT shell_link::save(LPCWSTR path, Link& link) {
  stamp_target(link);
  return write_whole(path, encode(link)) ? S_OK : last_error_hresult();
}

namespace sim {

// Goes through the same encoder as shell_link::save. Fields not copied here, such as the hotkey,
// show command and relative path, keep the defaults of Link.
base::Status write_shortcut(LPCWSTR lnk_path, const Shortcut& shortcut) {
  if (!lnk_path) return base::err("write_shortcut: no path");
  shell_link::Link link;
  link.target = shortcut.target;
  link.arguments = shortcut.arguments;
  link.working_directory = shortcut.working_directory;
  link.icon_location = shortcut.icon_location;
  link.icon_index = shortcut.icon_index;
  link.description = shortcut.description;
  link.app_user_model_id = shortcut.app_user_model_id;
  if (FAILED(shell_link::save(lnk_path, link)))
    return base::err("write_shortcut failed (error " + std::to_string(GetLastError()) + ")");
  return base::ok();
}

}  // namespace sim
}  // namespace win
