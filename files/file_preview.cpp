/*
 * Turns a path into preview data in stages: resolve it to its canonical form, check that form
 * against the local-file scope, read a bounded number of bytes, then decode or inspect them. The
 * text route reads one byte past its limit, cuts, and works out the encoding. The office route
 * checks extension and size before reading and, for the ZIP-based kinds, inflates the entries that
 * open to measure their real size. After resolving, both routes use only the canonical path, and a
 * failed stage ends the call with an error text.
 */
#include "files/file_preview.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "app/records/codec.h"
#include "base/text.h"
#include "files/file_meta.h"
#include "files/path_key.h"
#include "platform/appshell/local_files.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {

namespace {

// The canonical path (links resolved, plain form) of a regular file, or "failed to access file: …" /
// "only files can be previewed".
base::Result<std::string> resolve_preview_path(std::string_view path);
// Whether the bytes are a password-protected package: a compound file holding the encrypted archive,
// which the suites write in place of the archive itself.
bool is_encrypted_package(std::span<const std::uint8_t> bytes);

using win::text::last_os_error_text;
using win::text::narrow;
using win::text::os_error_text;
using win::text::wide;

constexpr std::string_view kAccessPrefix = "failed to access file: ";
constexpr std::string_view kNotAFile = "only files can be previewed";
// FILE_ATTRIBUTE_DEVICE: a device, pipe or socket, which could give bytes for ever or wait for a writer.
constexpr win::DWORD kDeviceAttribute = win::FILE_ATTRIBUTE_DEVICE;
constexpr win::DWORD kCantResolveFilename = 1921;  // ERROR_CANT_RESOLVE_FILENAME: a link loop
constexpr std::string_view kTooLarge = "Office archive is larger than 100 MB";
constexpr std::string_view kInvalidArchive = "Office archive structure is invalid";
constexpr std::string_view kExpandsTooFar = "Office uncompressed size is larger than 250 MB";
constexpr std::string_view kPasswordProtected = "Office file is password-protected";

// Closes the handle on each way out of read_preview_bytes. A return value is built before locals
// are destroyed, so last_os_error_text() there still sees the error of the failed call and not the
// outcome of CloseHandle.
struct FileHandle {
  win::HANDLE h = win::INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
  }
};

// Only files the pages may already open by local-file URL are handed over, as that URL would be.
base::Result<std::string> resolve_in_scope(const appshell::AppHandle& app, std::string_view path) {
  base::Result<std::string> canonical = resolve_preview_path(path);
  if (!canonical) return canonical;
  // The scope is asked about the canonical path, so a link inside an opened folder is judged by
  // where it leads and not by where it lies.
  if (!appshell::local_file_allowed(app, *canonical))
    return base::err(std::string(kAccessPrefix) + os_error_text(win::ERROR_ACCESS_DENIED));
  return canonical;
}

// Where a UTF-8 sequence left unfinished by the cut begins, when the bytes end in one.
std::optional<std::size_t> incomplete_tail(std::string_view b) {
  const std::size_t n = b.size();
  // Walks back over continuation bytes to the last lead byte. Three steps are enough, because the
  // longest sequence has four bytes and an unfinished one lacks at least one. For a text ending in
  // E4 BD, BD is passed over, E4 needs 3 bytes but only 2 are there, and the result is n - 2.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto lead = static_cast<unsigned char>(b[n - back]);
    if ((lead & 0xC0) == 0x80) continue;
    std::size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4                                 ? 4
                                                                                      : 0;
    // Covers a sequence that is complete (C3 A9: needs 2, has 2) and, with need 0, a byte that
    // cannot lead a longer sequence, such as ASCII. Neither was split by the cut.
    if (need <= back) return std::nullopt;
    if (back >= 2) {
      const auto second = static_cast<unsigned char>(b[n - back + 1]);
      // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
      // overlong forms, ED surrogates, and F4 values above U+10FFFF. A tail outside the range
      // could not become valid UTF-8 with more bytes.
      const unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (second < lo || second > hi) return std::nullopt;
    }
    return n - back;
  }
  return std::nullopt;
}

std::u16string units(std::string_view b, bool little_endian) {
  std::u16string out;
  out.reserve(b.size() / 2);
  // Stops before an odd last byte, which is dropped because it is only half a unit. The bytes 41
  // 00 give U+0041 when little_endian is true and U+4100 when it is false.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
    out.push_back(static_cast<char16_t>(little_endian ? (y << 8) | x : (x << 8) | y));
  }
  return out;
}

std::optional<std::string> gbk(std::string_view b) {
  // The first call only measures; the second fills a buffer of that size. With flags 0 the
  // conversion does not fail on invalid bytes, so this accepts nearly any input and has to come
  // after the stricter UTF-8 tests in decode_text_preview.
  const int n = win::MultiByteToWideChar(936, 0, b.data(), static_cast<int>(b.size()), nullptr, 0);
  if (n < 1) return std::nullopt;
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  const int written = win::MultiByteToWideChar(936, 0, b.data(), static_cast<int>(b.size()), w.data(), n);
  if (written < 1) return std::nullopt;
  w.resize(static_cast<std::size_t>(written));
  return base::utf16_to_utf8_lossy(w);
}

std::string_view read_error_prefix(OfficeFormat format, bool ppt) {
  switch (format) {
    case OfficeFormat::docx: return "failed to read DOCX file: ";
    case OfficeFormat::pptx: return ppt ? "failed to read PPT file: " : "failed to read PPTX file: ";
    case OfficeFormat::xlsx: return "failed to read XLSX file: ";
  }
  return {};
}

// What load_office_preview does after the extension is accepted. Both flags are false for xls,
// which is checked for emptiness and size but not opened as an archive.
struct Accepted {
  bool archive = false;  // the ZIP-based form, inspected
  bool binary_ppt = false;
};

std::optional<Accepted> accepted_extension(OfficeFormat format, std::string_view path) {
  const std::optional<std::string> ext = last_extension(path);
  if (!ext) return std::nullopt;
  auto is = [&](std::string_view e) { return win::text::ascii_iequal(*ext, e); };
  switch (format) {
    case OfficeFormat::docx:
      if (is("docx")) return Accepted{true, false};
      break;
    case OfficeFormat::pptx:
      if (is("pptx")) return Accepted{true, false};
      if (is("ppt")) return Accepted{false, true};
      break;
    case OfficeFormat::xlsx:
      if (is("xlsx")) return Accepted{true, false};
      if (is("xls")) return Accepted{false, false};
      break;
  }
  return std::nullopt;
}

std::string_view refused_extension(OfficeFormat format) {
  switch (format) {
    case OfficeFormat::docx: return "only DOCX files can be inspected for preview";
    case OfficeFormat::pptx: return "only PPTX/PPT files can be inspected for preview";
    case OfficeFormat::xlsx: return "only XLSX/XLS files can be inspected for preview";
  }
  return {};
}

// Inflates one opened entry into a discard buffer. The declared sizes are the writer's word, so the
// real output is counted and checked against it.
base::Status expand_entry(zip_file_t* entry, std::uint64_t declared, std::uint64_t& total) {
  // Kept out of the stack because of its 64 KiB, and one per thread so that concurrent checks do
  // not write into the same buffer. Its contents are never read.
  static thread_local std::array<char, 1 << 16> discard;
  std::uint64_t real = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(entry, discard.data(), discard.size());
    if (n < 0) return base::err(std::string(kInvalidArchive));
    if (n == 0) break;
    real += static_cast<std::uint64_t>(n);
    // `total` belongs to the caller and runs on across entries, so many modest entries reach the
    // limit just as one huge entry does. Both limits are tested after each chunk, which bounds the
    // work to at most one buffer beyond them.
    total += static_cast<std::uint64_t>(n);
    if (total > kOfficeExpandedLimit) return base::err(std::string(kExpandsTooFar));
    if (real > declared) return base::err(std::string(kInvalidArchive));
  }
  // An entry that ends short of its declared size is refused too: declared 100 with 80 bytes
  // produced is invalid.
  if (real != declared) return base::err(std::string(kInvalidArchive));
  return base::ok();
}

}  // namespace

base::Result<std::vector<std::uint8_t>> read_preview_bytes(const std::string& path, std::size_t limit,
                                                           std::size_t expected) {
  FileHandle f;
  f.h = win::CreateFileW(wide(path).c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                         nullptr, win::OPEN_EXISTING, 0, nullptr);
  if (f.h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
  // Starts at the expected size so that a file of unchanged size needs no second allocation. For
  // an office file of 1000 bytes the caller passes 1001: the first read can take 1000, and the
  // spare byte lets the next one report end of file without growing the buffer.
  std::vector<std::uint8_t> out(std::min(expected, limit));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have == limit) break;
      // Doubles from at least 64 KiB, which also gets an `expected` of 0 started, and is capped so
      // that the buffer never exceeds `limit`.
      out.resize(std::min(limit, std::max<std::size_t>(have * 2, 65536)));
    }
    // ReadFile takes a 32-bit count, so one request is held to 1 GiB and the loop fetches the
    // rest.
    const std::size_t want = std::min<std::size_t>(out.size() - have, 1u << 30);
    win::DWORD got = 0;
    if (!win::ReadFile(f.h, out.data() + have, static_cast<win::DWORD>(want), &got, nullptr))
      return base::err(last_os_error_text());
    // A successful read of zero bytes is the end of the file; a short read is not, and the loop
    // goes on.
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}

namespace {

base::Result<std::string> resolve_preview_path(std::string_view path) {
  // The failure arrives only as text, so the link loop is recognised below by comparing it with
  // the text for that system code.
  base::Result<std::u16string> final = final_path_name(path);
  // A link that leads round in a circle is there, but names no file.
  if (!final && final.error() == os_error_text(kCantResolveFilename)) return base::err(std::string(kNotAFile));
  if (!final) return base::err(std::string(kAccessPrefix) + final.error());
  std::string canonical = narrow(plain_windows_path(*final));
  const std::optional<FileMeta> meta = file_meta(canonical);
  // A file that vanished after its path was resolved has no metadata and gets this same answer.
  if (!meta || meta->directory() || (meta->attributes & kDeviceAttribute)) return base::err(std::string(kNotAFile));
  return canonical;
}

}  // namespace

records::TextPreview decode_text_preview(std::string_view b, bool truncated) {
  records::TextPreview out;
  out.truncated = truncated;
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  // Byte order marks come first, since they settle the encoding and are cut from the content.
  // Valid UTF-8 is tried next and GBK after it, because GBK would also accept most UTF-8 text and
  // turn it into wrong characters.
  if (starts("\xEF\xBB\xBF")) {
    out.content = base::utf8_lossy(b.substr(3));
    out.encoding = "UTF-8";
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    const bool le = starts("\xFF\xFE");
    out.content = base::utf16_to_utf8_lossy(units(b.substr(2), le));
    out.encoding = le ? "UTF-16 LE" : "UTF-16 BE";
  } else if (base::utf8_to_utf16(b)) {
    out.content = std::string(b);
    out.encoding = "UTF-8";
  } else if (std::optional<std::size_t> tail = truncated ? incomplete_tail(b) : std::nullopt;
             tail && base::utf8_to_utf16(b.substr(0, *tail))) {
    out.content = base::utf8_lossy(b);
    out.encoding = "UTF-8";
  } else if (std::optional<std::string> text = gbk(b)) {
    out.content = std::move(*text);
    out.encoding = "GBK";
  } else {
    out.content = base::utf8_lossy(b);
    out.encoding = "Unknown";
  }
  return out;
}

base::Result<records::TextPreview> read_text_preview(const appshell::AppHandle& app, std::string_view path) {
  base::Result<std::string> canonical = resolve_in_scope(app, path);
  if (!canonical) return base::err(canonical.error());
  // One byte more than is shown tells a longer file from one that just fits: 524288 bytes read
  // means not truncated, while 524289 means truncated with the last byte dropped.
  base::Result<std::vector<std::uint8_t>> bytes = read_preview_bytes(*canonical, kTextPreviewLimit + 1, kTextPreviewLimit + 1);
  if (!bytes) return base::err("failed to read file: " + bytes.error());
  const bool truncated = bytes->size() > kTextPreviewLimit;
  const std::size_t kept = std::min(bytes->size(), kTextPreviewLimit);
  return decode_text_preview(std::string_view(reinterpret_cast<const char*>(bytes->data()), kept), truncated);
}

base::Result<std::vector<std::uint8_t>> load_office_preview(const appshell::AppHandle& app, OfficeFormat format,
                                                            std::string_view path) {
  base::Result<std::string> canonical = resolve_in_scope(app, path);
  if (!canonical) return base::err(canonical.error());
  // Judged on the canonical path: a link named a.docx that leads to b.txt is refused.
  const std::optional<Accepted> accepted = accepted_extension(format, *canonical);
  if (!accepted) return base::err(std::string(refused_extension(format)));

  std::optional<FileMeta> meta = file_meta(*canonical);
  if (!meta) return base::err("failed to read file metadata: " + last_os_error_text());
  if (meta->size > kOfficeFileLimit) return base::err(std::string(kTooLarge));
  // The binary ppt form skips the empty test, so a .ppt of 0 bytes comes back as an empty vector;
  // the other kinds give an error.
  if (!accepted->binary_ppt) {
    meta = file_meta(*canonical);
    if (!meta || meta->size == 0) return base::err("file is empty");
  }

  // One byte past the limit tells a file that grew since the size check from one at the limit.
  base::Result<std::vector<std::uint8_t>> bytes =
      read_preview_bytes(*canonical, kOfficeFileLimit + 1, static_cast<std::size_t>(meta->size) + 1);
  if (!bytes) return base::err(std::string(read_error_prefix(format, accepted->binary_ppt)) + bytes.error());
  // Repeats the limit on the bytes really read, because the earlier test saw only the size at that
  // moment.
  if (bytes->size() > kOfficeFileLimit) return base::err(std::string(kTooLarge));
  if (accepted->archive) {
    // A compound file is no ZIP archive, so a protected document fails here first. Only then are
    // its bytes searched for the marker, to replace the general error with the password text.
    if (base::Status ok = check_office_archive(*bytes); !ok)
      return base::err(is_encrypted_package(*bytes) ? std::string(kPasswordProtected) : ok.error());
  }
  return bytes;
}

namespace {

bool is_encrypted_package(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < kCompoundFile.size() || !std::equal(kCompoundFile.begin(), kCompoundFile.end(), bytes.begin()))
    return false;
  // The stream's name as the compound file's directory stores it: UTF-16LE.
  static constexpr std::string_view kName = "EncryptedPackage";
  std::array<std::uint8_t, kName.size() * 2> name{};
  // Fills the even positions and leaves the odd ones zero, so "En" becomes 45 00 6E 00. The
  // directory has no fixed place in a compound file, hence the search through all the bytes.
  for (std::size_t i = 0; i < kName.size(); ++i) name[i * 2] = static_cast<std::uint8_t>(kName[i]);
  return std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) != bytes.end();
}

}  // namespace

base::Status check_office_archive(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kOfficeFileLimit) return base::err(std::string(kTooLarge));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from `bytes` without copying, so they must
  // stay alive and unchanged until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return base::err(std::string(kInvalidArchive));
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // zip_open_from_source takes over the source only on success; after a failure it still has to
    // be freed here.
    zip_source_free(source);
    return base::err(std::string(kInvalidArchive));
  }
  // Discards rather than closes, as nothing is to be written. It is declared before the entry
  // handles below, so those are closed first.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, &zip_discard);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return base::err(std::string(kInvalidArchive));
  if (static_cast<std::uint64_t>(count) > kOfficeEntryLimit) return base::err("Office archive contains too many entries");

  // The declared sizes first: the cheap refusal of the Part, before anything is inflated.
  std::vector<std::pair<zip_uint64_t, std::uint64_t>> openable;
  std::uint64_t declared_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Opened only to learn whether it can be; an entry that cannot counts towards neither total.
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) continue;  // encrypted, unknown method or damaged header: the renderers skip it too
    zip_fclose(entry);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return base::err(std::string(kInvalidArchive));
    // Saturates instead of wrapping: with 100 so far, an entry declaring 2^64 - 1 bytes would wrap
    // the sum to 99 and pass the limit.
    declared_total = st.size > std::numeric_limits<std::uint64_t>::max() - declared_total
                         ? std::numeric_limits<std::uint64_t>::max()
                         : declared_total + st.size;
    if (declared_total > kOfficeExpandedLimit) return base::err(std::string(kExpandsTooFar));
    openable.emplace_back(index, st.size);
  }
  std::uint64_t real_total = 0;
  for (const auto& [index, declared] : openable) {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive, index, 0), &zip_fclose);
    if (!entry) return base::err(std::string(kInvalidArchive));
    if (base::Status ok = expand_entry(entry.get(), declared, real_total); !ok) return ok;
  }
  return base::ok();
}

}  // namespace files

namespace records {

// Defined here because to_json needs the record codec, which the header does not include.
std::string write_json(const TextPreview& v) { return to_json(v); }

}  // namespace records
