// Text and office previews on a session: the encoding rules, the limits at their bounds, the archive
// checks with archives written byte by byte, and the local-file scope that every body keeps to.
#include "files/file_preview.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/appshell/plugins.h"
#include "tests/files/session_fixture.h"
#include "tests/files/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using files::OfficeFormat;
using zip_fixture::stored;

constexpr std::size_t kLimit = files::kTextPreviewLimit;

std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

class Preview : public files_test::SessionTest {
 protected:
  std::string dir = "C:\\Data";
  appshell::AppHandle app = files_test::test_app();
  void SetUp() override {
    SessionTest::SetUp();
    mkdir(dir);
    mkdir("C:\\Private");
    ASSERT_TRUE(appshell::allow_directory(app, std::string(dir), false));
  }
  std::string put(const std::string& name, const std::string& content) {
    write(dir + "\\" + name, content);
    return dir + "\\" + name;
  }
  base::Result<std::vector<std::uint8_t>> office(OfficeFormat f, const std::string& name, const std::string& content) {
    return files::load_office_preview(app, f, put(name, content));
  }
  std::string office_error(OfficeFormat f, const std::string& name, const std::string& content) {
    auto r = office(f, name, content);
    return r ? "<bytes>" : r.error();
  }
};

TEST(TextDecoding, TheRulesInOrder) {
  struct Case {
    std::string bytes;
    bool truncated;
    std::string content, encoding;
  } cases[] = {
      {"", false, "", "UTF-8"},
      {"\xFF\xFE", false, "", "UTF-16 LE"},
      {std::string("\xFF\xFE" "a\0b", 5), false, "a", "UTF-16 LE"},  // the odd last byte is dropped
      {std::string("\xFE\xFF\0a\xD8\x00", 6), false, "a\xEF\xBF\xBD", "UTF-16 BE"},
      {"\xEF\xBB\xBFok\xFF\xFEz", false, "ok\xEF\xBF\xBD\xEF\xBF\xBDz", "UTF-8"},  // BOM wins over GBK
      {"plain \xE4\xB8\xAD", false, "plain \xE4\xB8\xAD", "UTF-8"},
      {"ab\xE4\xB8", true, "ab\xEF\xBF\xBD", "UTF-8"},  // the cut fell inside a character
      {"ab\xE4\xB8", false, "?", "GBK"},  // not cut: the bytes are GBK
      {"\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6", false, "\xE5\xB9\xB4\xE5\xBA\xA6\xE6\x8A\xA5\xE5\x91\x8A", "GBK"},
  };
  for (const Case& c : cases) {
    records::TextPreview p = files::decode_text_preview(c.bytes, c.truncated);
    EXPECT_EQ(p.encoding, c.encoding) << c.bytes;
    if (c.content != "?") {
      EXPECT_EQ(p.content, c.content) << c.bytes;
    }
    EXPECT_EQ(p.truncated, c.truncated);
  }
}

TEST_F(Preview, TextAtTheLimitAndPastIt) {
  auto at = files::read_text_preview(app, put("at.txt", std::string(kLimit, 'a')));
  ASSERT_TRUE(at) << at.error();
  EXPECT_FALSE(at->truncated);
  EXPECT_EQ(at->content.size(), kLimit);

  auto past = files::read_text_preview(app, put("past.txt", std::string(kLimit, 'a') + "Z"));
  ASSERT_TRUE(past) << past.error();
  EXPECT_TRUE(past->truncated);
  EXPECT_EQ(past->content, std::string(kLimit, 'a'));

  // A three-byte character across the cut: still UTF-8, one replacement at the end.
  std::string text(kLimit - 1, 'a');
  text += "\xE4\xB8\xAD tail";
  auto cut = files::read_text_preview(app, put("cut.txt", text));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->encoding, "UTF-8");
  EXPECT_EQ(cut->content, std::string(kLimit - 1, 'a') + "\xEF\xBF\xBD");
}

TEST_F(Preview, OnlyFilesInsideTheScopeAreReadAndFoldersAreRefused) {
  EXPECT_EQ(files::read_text_preview(app, dir).error(), "only files can be previewed");
  EXPECT_TRUE(files::read_text_preview(app, dir + "\\missing.txt").error().starts_with("failed to access file: "));

  write("C:\\Private\\keys.txt", std::string(8 << 20, 'k'));
  const std::uint64_t before = bytes_read_by_process();
  auto refused = files::read_text_preview(app, "C:\\Private\\keys.txt");
  EXPECT_LT(bytes_read_by_process() - before, 1u << 20) << "the refused file was read";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to access file: " + win::text::os_error_text(5));
  EXPECT_FALSE(files::load_office_preview(app, OfficeFormat::xlsx, "C:\\Private\\keys.txt"));

  // A link inside the scope to a file outside it ends where its local-file URL does.
  write("C:\\Private\\book.xls", "cells");
  fs::create_symlink(host("C:\\Private\\book.xls"), host(dir + "\\book.xls"));
  EXPECT_EQ(files::load_office_preview(app, OfficeFormat::xlsx, dir + "\\book.xls").error(),
            "failed to access file: " + win::text::os_error_text(5));
}

// Devices, sockets, FIFOs and link loops are no files: refused before anything is opened for reading
// (a device would give bytes for ever, a FIFO wait for a writer).
TEST_F(Preview, WhatIsNotAFileIsRefusedWithoutBeingRead) {
  const fs::path sockets = fs::temp_directory_path() / ("preview-" + std::to_string(::getpid()));
  fs::create_directories(sockets);
  const fs::path socket_file = sockets / "s";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(socket_file, host(dir + "\\socket.docx"));
  fs::create_symlink("/dev/zero", host(dir + "\\zero.docx"));
  fs::create_symlink(host(dir + "\\loop-b.docx"), host(dir + "\\loop-a.docx"));
  fs::create_symlink(host(dir + "\\loop-a.docx"), host(dir + "\\loop-b.docx"));
  fs::create_symlink(host(dir + "\\self.docx"), host(dir + "\\self.docx"));
  ASSERT_EQ(::mkfifo(host(dir + "\\pipe.docx").c_str(), 0600), 0);

  for (const char* name : {"socket.docx", "zero.docx", "loop-a.docx", "self.docx", "pipe.docx"}) {
    const std::string path = dir + "\\" + name;
    auto text = files::read_text_preview(app, path);
    EXPECT_EQ(text ? "<text>" : text.error(), "only files can be previewed") << name;
    auto office = files::load_office_preview(app, OfficeFormat::docx, path);
    EXPECT_EQ(office ? "<bytes>" : office.error(), "only files can be previewed") << name;
  }
  ::close(sock);
  fs::remove_all(sockets);
}

// A compound file whose directory names the given stream (UTF-16LE, as the directory keeps names).
static std::string compound_file(std::string_view stream) {
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes.resize(1024, '\0');
  for (char c : stream) bytes += std::string{c, '\0'};
  bytes.resize(2048, '\0');
  return bytes;
}

TEST_F(Preview, OfficeExtensionsSizesAndEmptiness) {
  const std::string docx = zip_fixture::archive({stored("word/document.xml", "<w/>")});
  struct Case {
    OfficeFormat format;
    std::string name, content, expected;
  } cases[] = {
      {OfficeFormat::docx, "Report.DOCX", docx, "<bytes>"},
      {OfficeFormat::docx, "old.doc", docx, "only DOCX files can be inspected for preview"},
      {OfficeFormat::docx, "noext", docx, "only DOCX files can be inspected for preview"},
      {OfficeFormat::pptx, "a.xlsx", docx, "only PPTX/PPT files can be inspected for preview"},
      {OfficeFormat::xlsx, "a.pptx", docx, "only XLSX/XLS files can be inspected for preview"},
      {OfficeFormat::docx, "empty.docx", "", "file is empty"},
      {OfficeFormat::pptx, "empty.pptx", "", "file is empty"},
      {OfficeFormat::xlsx, "empty.xlsx", "", "file is empty"},
      {OfficeFormat::xlsx, "empty.xls", "", "file is empty"},
      {OfficeFormat::pptx, "empty.ppt", "", "<bytes>"},
      {OfficeFormat::docx, "text.docx", "just text", "Office archive structure is invalid"},
      {OfficeFormat::xlsx, "text.xls", "just text", "<bytes>"},  // binary formats are not inspected
      {OfficeFormat::pptx, "text.ppt", "just text", "<bytes>"},
      // A password-protected package is a compound file in place of the archive; an old binary
      // document given the new extension is no archive either.
      {OfficeFormat::docx, "locked.docx", compound_file("EncryptedPackage"), "Office file is password-protected"},
      {OfficeFormat::xlsx, "locked.xlsx", compound_file("EncryptedPackage"), "Office file is password-protected"},
      {OfficeFormat::pptx, "locked.pptx", compound_file("EncryptedPackage"), "Office file is password-protected"},
      {OfficeFormat::docx, "renamed.docx", compound_file("WordDocument"), "Office archive structure is invalid"},
      {OfficeFormat::docx, "named.docx", "EncryptedPackage", "Office archive structure is invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(office_error(c.format, c.name, c.content), c.expected) << c.name;

  auto bytes = office(OfficeFormat::docx, "again.docx", docx);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), docx);
  EXPECT_TRUE(office(OfficeFormat::pptx, "zero.ppt", "")->empty());

  // A link to a document: the target's extension decides.
  write("C:\\Data\\real.docx", docx);
  fs::create_symlink(host("C:\\Data\\real.docx"), host("C:\\Data\\link.bin"));
  EXPECT_TRUE(files::load_office_preview(app, OfficeFormat::docx, "C:\\Data\\link.bin"));
}

TEST_F(Preview, OfficeFileSizeAtTheLimit) {
  // Sparse files: the size checks pass at the limit and the archive check is what refuses.
  for (auto [size, expected] : {std::pair{files::kOfficeFileLimit, "Office archive structure is invalid"},
                                std::pair{files::kOfficeFileLimit + 1, "Office archive is larger than 100 MB"}}) {
    const std::string path = put("big.docx", "");
    fs::resize_file(host(path), size);
    EXPECT_EQ(files::load_office_preview(app, OfficeFormat::docx, path).error(), expected) << size;
  }
  const std::string ppt = put("big.ppt", "");
  fs::resize_file(host(ppt), files::kOfficeFileLimit);
  auto whole = files::load_office_preview(app, OfficeFormat::pptx, ppt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), files::kOfficeFileLimit);
}

// A file that grew after its size was checked: the read follows the file, not the old size, and never
// passes its limit, so the check after it sees one byte too many.
TEST_F(Preview, AGrownFileIsReadToItsEndOrOneBytePastTheLimit) {
  const std::string path = put("grown.docx", std::string(1000, 'x'));
  const std::size_t checked_size = 10;
  for (auto [limit, expected] : {std::pair<std::size_t, std::size_t>{2000, 1000}, {501, 501}, {1000, 1000}}) {
    auto r = files::read_preview_bytes(path, limit, checked_size + 1);
    ASSERT_TRUE(r) << limit;
    EXPECT_EQ(r->size(), expected) << limit;
  }
}

TEST(OfficeArchive, EntryCountAndDeclaredSizesAtTheirBounds) {
  auto check = [](const std::string& zip) {
    base::Status s = files::check_office_archive(
        std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
    return s ? std::string("ok") : s.error();
  };
  std::vector<zip_fixture::Entry> many;
  for (int i = 0; i < 10000; ++i) many.push_back(stored("f" + std::to_string(i), ""));
  EXPECT_EQ(check(zip_fixture::archive(many)), "ok");
  many.push_back(stored("one-more", ""));
  EXPECT_EQ(check(zip_fixture::archive(many)), "Office archive contains too many entries");

  // 250 MiB of real zeros passes; one declared byte more is refused before anything is inflated.
  zip_fixture::Entry big{"zeros.bin", "", 250ull << 20, 0, 8, 0};
  big.data = zip_fixture::deflated_zeros(250, &big.crc);
  EXPECT_EQ(check(zip_fixture::archive({big})), "ok");
  zip_fixture::Entry extra = stored("x", "1");
  EXPECT_EQ(check(zip_fixture::archive({big, extra})), "Office uncompressed size is larger than 250 MB");

  // Encrypted entries cannot be opened and do not count.
  zip_fixture::Entry locked = stored("secret.xml", "x");
  locked.flags = 1;
  locked.declared_size = 1ull << 31;
  EXPECT_EQ(check(zip_fixture::archive({big, locked})), "ok");
}

TEST(OfficeArchive, RealSizesAreCountedNotTrusted) {
  auto check = [](const std::string& zip) {
    base::Status s = files::check_office_archive(
        std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
    return s ? std::string("ok") : s.error();
  };
  // Declares 1,000 bytes and inflates to 4 GiB: refused at the first block past its word.
  zip_fixture::Entry bomb{"word/document.xml", zip_fixture::deflated_zeros(4096), 1000, 0, 8, 0};
  EXPECT_EQ(check(zip_fixture::archive({bomb})), "Office archive structure is invalid");
  // Declares more than it holds.
  zip_fixture::Entry shorter = stored("a.xml", "abc");
  shorter.declared_size = 10;
  EXPECT_EQ(check(zip_fixture::archive({shorter})), "Office archive structure is invalid");
  EXPECT_EQ(check("PK\x05\x06 not a directory"), "Office archive structure is invalid");
}

}  // namespace
