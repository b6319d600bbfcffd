// Previews of files for the pages: the text of a file's first 512 KiB with its encoding, and the bytes
// of office documents after the checks that keep an archive from expanding without bound. Both read
// only files inside the local-file scope that listings opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace records {

struct TextPreview {
  std::string content;
  bool truncated = false;
  std::string encoding;  // "UTF-8", "UTF-16 LE", "UTF-16 BE" or "GBK"
};

std::string write_json(const TextPreview& v);

template <>
struct Record<TextPreview> {
  using T = TextPreview;
  static constexpr std::string_view name = "TextPreview";
  static constexpr auto fields =
      std::make_tuple(required("content", &T::content), required("truncated", &T::truncated), required("encoding", &T::encoding));
};

}  // namespace records

namespace files {

inline constexpr std::size_t kTextPreviewLimit = 524288;
inline constexpr std::uint64_t kOfficeFileLimit = 104857600;
inline constexpr std::uint64_t kOfficeEntryLimit = 10000;
inline constexpr std::uint64_t kOfficeExpandedLimit = 262144000;

// The encoding rules over bytes already cut to the limit; `truncated` says whether the file went on.
// Reads until end of file or until `limit` bytes are in hand, whatever the file's size was when it was
// checked (it may have grown since); `expected` only sizes the first allocation.
base::Result<std::vector<std::uint8_t>> read_preview_bytes(const std::string& path, std::size_t limit,
                                                           std::size_t expected);
records::TextPreview decode_text_preview(std::string_view bytes, bool truncated);
base::Result<records::TextPreview> read_text_preview(const appshell::AppHandle& app, std::string_view path);

enum class OfficeFormat { docx, pptx, xlsx };
// The whole file for the page's renderer, or the first failed check's text.
base::Result<std::vector<std::uint8_t>> load_office_preview(const appshell::AppHandle& app, OfficeFormat format,
                                                            std::string_view path);
// The archive's directory and the real expansion of every entry that can be opened.
base::Status check_office_archive(std::span<const std::uint8_t> bytes);

}  // namespace files
