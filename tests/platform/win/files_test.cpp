// The session's file and shell parts that the files subsystem stands on: final path names, links and
// their reparse tags, network shares, drive types, directory-change overflows, the shell's file
// operations without overwriting, dropped-file lists, and icons read through bitmaps.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "tests/base/eventually.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

namespace fs = std::filesystem;

class Files : public wintest::SessionTest {
 protected:
  static fs::path host(const std::u16string& windows) { return fs::path(*sim::host_path(windows.c_str())); }
  static void write(const std::u16string& windows, const std::string& content = "x") {
    fs::create_directories(host(windows).parent_path());
    std::ofstream(host(windows)) << content;
  }
  static std::u16string final_path(const std::u16string& path, DWORD flags = 0) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return u"<" + std::u16string(1, static_cast<char16_t>(u'0' + GetLastError())) + u">";
    WCHAR small[4];
    const DWORD needed = GetFinalPathNameByHandleW(h, small, 4, VOLUME_NAME_DOS);
    std::u16string out(needed, u'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), needed, VOLUME_NAME_DOS);
    CloseHandle(h);
    EXPECT_EQ(n + 1, needed) << "the size asked for holds the NUL";
    out.resize(n);
    return out;
  }
};

TEST_F(Files, FinalPathsFollowLinksAndNameSharesInTheUncForm) {
  write(u"C:\\Real\\Dir\\File.txt");
  fs::create_directory_symlink(host(u"C:\\Real\\Dir"), host(u"C:\\Linked"));
  EXPECT_EQ(final_path(u"c:/real/DIR/file.TXT"), u"\\\\?\\C:\\Real\\Dir\\File.txt");
  EXPECT_EQ(final_path(u"C:\\Linked\\File.txt"), u"\\\\?\\C:\\Real\\Dir\\File.txt");
  EXPECT_EQ(final_path(u"C:\\Linked", FILE_FLAG_OPEN_REPARSE_POINT), u"\\\\?\\C:\\Linked") << "the link itself";
  ASSERT_TRUE(sim::add_network_share(u"Server", u"Share"));
  write(u"\\\\server\\share\\Docs\\a.txt");
  EXPECT_EQ(final_path(u"\\\\SERVER\\share\\docs\\A.txt"), u"\\\\?\\UNC\\Server\\Share\\Docs\\a.txt");
  EXPECT_EQ(final_path(u"\\\\?\\UNC\\server\\share\\Docs"), u"\\\\?\\UNC\\Server\\Share\\Docs");
  EXPECT_EQ(GetFileAttributesW(u"\\\\nobody\\share\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

// A listing's folder is the one its entries are read in next: an entry read after the listing is that
// folder's own, never the same name one level up or in a sibling.
TEST_F(Files, EntriesReadAfterAListingAreThoseOfTheListedFolder) {
  write(u"C:\\Pair\\n", "parent!!!");
  write(u"C:\\Pair\\d\\n", "in d");
  write(u"C:\\Pair\\e\\n", "in e, 7");
  struct Case {
    std::u16string listed, entry, final;
    DWORD size;
  };
  const Case cases[] = {
      {u"C:\\Pair\\d\\*", u"C:\\Pair\\d\\n", u"\\\\?\\C:\\Pair\\d\\n", 4},
      {u"C:\\Pair\\e\\*", u"C:\\Pair\\e\\n", u"\\\\?\\C:\\Pair\\e\\n", 7},
      {u"C:\\Pair\\*", u"C:\\Pair\\n", u"\\\\?\\C:\\Pair\\n", 9},
      {u"C:\\*", u"C:\\Pair", u"\\\\?\\C:\\Pair", 0},
  };
  for (const Case& c : cases) {
    for (int by_handle = 0; by_handle < 2; ++by_handle) {
      WIN32_FIND_DATAW d;
      HANDLE find = FindFirstFileW(c.listed.c_str(), &d);
      ASSERT_NE(find, INVALID_HANDLE_VALUE);
      FindClose(find);
      if (by_handle) {
        EXPECT_EQ(final_path(c.entry), c.final);
        continue;
      }
      WIN32_FILE_ATTRIBUTE_DATA a{};
      ASSERT_TRUE(GetFileAttributesExW(c.entry.c_str(), 0, &a));
      EXPECT_EQ(a.nFileSizeLow, c.size) << std::string(c.entry.begin(), c.entry.end());
    }
  }
}

// What the session records for a folder's entries (bits, reparse tags, a fault) is asked for only
// where it may have some: a record made after a listing shows in the next listing.
TEST_F(Files, RecordsMadeAfterAListingShowInTheNext) {
  write(u"C:\\Rec\\a.txt");
  write(u"C:\\Rec\\b.txt");
  auto listed = [](const std::u16string& name, DWORD* attrs, DWORD* tag) {
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(u"C:\\Rec\\*", &d);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
      ++n;
      if (d.cFileName == name) *attrs = d.dwFileAttributes, *tag = d.dwReserved0;
    } while (FindNextFileW(find, &d));
    FindClose(find);
    return n;
  };
  DWORD attrs = 0, tag = 0;
  ASSERT_EQ(listed(u"a.txt", &attrs, &tag), 4);
  EXPECT_FALSE(attrs & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Rec\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  listed(u"a.txt", &attrs, &tag);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(sim::set_reparse_tag(u"C:\\Rec\\b.txt", IO_REPARSE_TAG_SYMLINK));
  listed(u"b.txt", &attrs, &tag);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(tag, IO_REPARSE_TAG_SYMLINK);
  ASSERT_TRUE(sim::set_reparse_tag(u"C:\\Rec\\b.txt", 0));
  listed(u"b.txt", &attrs, &tag);
  EXPECT_FALSE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  ASSERT_TRUE(sim::fail_enumeration(u"c:\\rec", 1, ERROR_ACCESS_DENIED));
  EXPECT_EQ(listed(u"a.txt", &attrs, &tag), 3) << "the dots and one entry";
  EXPECT_EQ(listed(u"a.txt", &attrs, &tag), 4) << "the fault was taken";
}

// A file's bits read again after the session changed them, by whatever way, are the new ones.
TEST_F(Files, BitsReadAgainAreTheSessionsCurrentOnes) {
  struct Case {
    const char* how;
    void (*change)();
  };
  const Case cases[] = {
      {"set on another thread", [] { std::thread([] { SetFileAttributesW(u"C:\\Bits\\a.txt", FILE_ATTRIBUTE_HIDDEN); }).join(); }},
      {"a hidden file moved over it",
       [] {
         SetFileAttributesW(u"C:\\Bits\\b.txt", FILE_ATTRIBUTE_HIDDEN);
         MoveFileExW(u"C:\\Bits\\b.txt", u"C:\\Bits\\a.txt", MOVEFILE_REPLACE_EXISTING);
       }},
  };
  for (const Case& c : cases) {
    write(u"C:\\Bits\\a.txt");
    write(u"C:\\Bits\\b.txt");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Bits\\a.txt", FILE_ATTRIBUTE_NORMAL)) << c.how;
    EXPECT_FALSE(GetFileAttributesW(u"C:\\Bits\\a.txt") & FILE_ATTRIBUTE_HIDDEN) << c.how;
    c.change();
    EXPECT_TRUE(GetFileAttributesW(u"C:\\Bits\\a.txt") & FILE_ATTRIBUTE_HIDDEN) << c.how;
  }
}

// An entry opened for its attributes right after its folder's listing is still opened as Windows
// opens it: up to case, as the link itself, a folder as a folder, and held across a rename.
TEST_F(Files, EntriesOpenedAfterAListingAreTheItemsThemselves) {
  write(u"C:\\Open\\File.txt", "12345");
  fs::create_directories(host(u"C:\\Open\\Sub"));
  fs::create_symlink(host(u"C:\\Open\\File.txt"), host(u"C:\\Open\\link"));
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  struct Case {
    std::u16string path;
    bool opens;
    DWORD attrs, size;
    bool has_size;  // GetFileSizeEx answers (files only)
  };
  const Case cases[] = {
      {u"C:\\Open\\File.txt", true, FILE_ATTRIBUTE_ARCHIVE, 5, true},
      {u"C:\\Open\\FILE.TXT", true, FILE_ATTRIBUTE_ARCHIVE, 5, true},
      {u"C:\\Open\\Sub", true, FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {u"C:\\Open\\link", true, FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
      {u"C:\\Open\\missing", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(u"C:\\Open\\*", &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    HANDLE h = CreateFileW(c.path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
    ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_TRUE(info.dwFileAttributes & c.attrs);
    if (c.attrs != FILE_ATTRIBUTE_REPARSE_POINT) {
      EXPECT_EQ(info.nFileSizeLow, c.size);
    }
    LONGLONG size = -1;
    EXPECT_EQ(GetFileSizeEx(h, &size) != FALSE, c.has_size);
    CloseHandle(h);
  }
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(u"C:\\Open\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  HANDLE h = CreateFileW(u"C:\\Open\\File.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  fs::rename(host(u"C:\\Open\\File.txt"), host(u"C:\\Open\\moved.txt"));
  write(u"C:\\Open\\File.txt", "a longer text");
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 5u) << "the opened item, not the one now at its name";
  CloseHandle(h);
  // What this process writes between the open and the query is there in the answer.
  find = FindFirstFileW(u"C:\\Open\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  h = CreateFileW(u"C:\\Open\\File.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE out = CreateFileW(u"C:\\Open\\File.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, "fifteen bytes!!", 15, &written, nullptr));
  CloseHandle(out);
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 15u);
  LONGLONG size = 0;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 15);
  CloseHandle(h);
}

// The listing's read of an entry serves only the open that follows it while the listing is open:
// once the listing is closed, or the entry was opened once, an open reads the item again.
TEST_F(Files, AnEntryReadByItsListingIsReadAgainOnceTheListingMovedOn) {
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  auto size_now = [&] {
    HANDLE h = CreateFileW(u"C:\\Fresh\\a.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DWORD{0};
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return info.nFileSizeLow;
  };
  struct Case {
    const char* what;
    bool listing_closed, opened_before;
  };
  const Case cases[] = {{"the listing closed", true, false}, {"the entry opened once already", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(u"C:\\Fresh\\a.txt", "12345");
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(u"C:\\Fresh\\*", &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    while (std::u16string_view(d.cFileName) != u"a.txt") ASSERT_TRUE(FindNextFileW(find, &d));
    EXPECT_EQ(d.nFileSizeLow, 5u);
    if (c.opened_before) {
      EXPECT_EQ(size_now(), 5u);
    }
    write(u"C:\\Fresh\\a.txt", "a longer text");  // by another program
    if (c.listing_closed) FindClose(find);
    EXPECT_EQ(size_now(), 13u);
    if (!c.listing_closed) FindClose(find);
  }
}

// A walk's next folder is found from the folder listed before it, and a folder renamed or replaced
// meanwhile is the one now at that path.
TEST_F(Files, SubfoldersListedAfterTheirParentAreThoseNowAtTheirPaths) {
  write(u"C:\\Walk\\One\\Deep\\old.txt");
  auto names = [](const std::u16string& pattern) {
    std::vector<std::u16string> out;
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(pattern.c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
      if (std::u16string_view(d.cFileName) != u"." && std::u16string_view(d.cFileName) != u"..") out.push_back(d.cFileName);
    } while (FindNextFileW(find, &d));
    FindClose(find);
    return out;
  };
  EXPECT_EQ(names(u"C:\\Walk\\*"), std::vector<std::u16string>{u"One"});
  EXPECT_EQ(names(u"C:\\Walk\\One\\*"), std::vector<std::u16string>{u"Deep"});
  EXPECT_EQ(names(u"C:\\Walk\\One\\Deep\\*"), std::vector<std::u16string>{u"old.txt"});
  fs::rename(host(u"C:\\Walk\\One"), host(u"C:\\Walk\\Gone"));
  write(u"C:\\Walk\\one\\DEEP\\new.txt");
  EXPECT_EQ(names(u"C:\\Walk\\One\\Deep\\*"), std::vector<std::u16string>{u"new.txt"}) << "up to case, the new folder";
  EXPECT_EQ(names(u"C:\\Walk\\Gone\\Deep\\*"), std::vector<std::u16string>{u"old.txt"});
  fs::remove_all(host(u"C:\\Walk\\Gone"));
  EXPECT_TRUE(names(u"C:\\Walk\\Gone\\Deep\\*").empty());
}

// The folder an item was last looked up in answers later lookups only while it is still the one at
// its path: once it (or a folder above it) is renamed, or another folder takes its name, the old
// path finds what is there now, as Windows finds it.
TEST_F(Files, AFolderLookedUpBeforeStandsOnlyForThePathItStillIs) {
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  auto opens = [&](const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  struct Case {
    const char* what;
    std::u16string moved, to;
    bool replaced;  // a new folder made at the old path
  };
  const Case cases[] = {
      {"the folder renamed", u"C:\\Moves\\A\\Folder", u"C:\\Moves\\A\\Renamed", false},
      {"a folder above renamed", u"C:\\Moves\\A", u"C:\\Moves\\B", false},
      {"the folder replaced", u"C:\\Moves\\A\\Folder", u"C:\\Moves\\A\\Old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host(u"C:\\Moves"));
    write(u"C:\\Moves\\A\\Folder\\first.txt");
    write(u"C:\\Moves\\A\\Folder\\second.txt");
    // Found before the lookup below: finding a host path maps one in this thread too.
    const fs::path moved = host(c.moved), to = host(c.to), folder = host(u"C:\\Moves\\A\\Folder");
    ASSERT_NE(GetFileAttributesW(u"C:\\Moves\\A\\Folder\\first.txt"), INVALID_FILE_ATTRIBUTES);
    fs::rename(moved, to);  // by another program
    if (c.replaced) {
      fs::create_directory(folder);
      std::ofstream(folder / "third.txt");
    }
    for (const char16_t* name : {u"first.txt", u"second.txt"}) {
      const std::u16string old_path = std::u16string(u"C:\\Moves\\A\\Folder\\") + name;
      EXPECT_EQ(GetFileAttributesW(old_path.c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_FALSE(opens(old_path));
      EXPECT_FALSE(opens(old_path)) << "asked again, after the mapping of the folder as it is now";
    }
    EXPECT_EQ(opens(u"C:\\Moves\\A\\Folder\\third.txt"), c.replaced);
  }
}

TEST_F(Files, LinksCarryTheSymbolicLinkTagAndDanglingOnesOpenOnlyAsLinks) {
  write(u"C:\\Data\\target.txt", "12345");
  fs::create_directories(host(u"C:\\Data\\Folder"));
  fs::create_directory_symlink(host(u"C:\\Data\\Folder"), host(u"C:\\Data\\to-folder"));
  fs::create_symlink(host(u"C:\\Data\\gone.txt"), host(u"C:\\Data\\dangling"));
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(u"C:\\Data\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int links = 0;
  do {
    std::u16string name = d.cFileName;
    if (name == u"to-folder") {
      ++links;
      EXPECT_EQ(d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
      EXPECT_EQ(d.dwReserved0, IO_REPARSE_TAG_SYMLINK);
      EXPECT_TRUE(d.dwReserved0 & 0x20000000) << "a name surrogate";
    } else if (name == u"target.txt") {
      EXPECT_EQ(d.dwReserved0, 0u);
    }
  } while (FindNextFileW(find, &d));
  FindClose(find);
  EXPECT_EQ(links, 1);
  EXPECT_EQ(CreateFileW(u"C:\\Data\\dangling", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE link = CreateFileW(u"C:\\Data\\dangling", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(link, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(link, &info));
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(link);
  HANDLE target = CreateFileW(u"C:\\Data\\target.txt", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(GetFileInformationByHandle(target, &info));
  EXPECT_EQ(info.nFileSizeLow, 5u);
  CloseHandle(target);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Data\\to-folder")) << "a directory link goes as the link";
  EXPECT_TRUE(fs::exists(host(u"C:\\Data\\Folder")));
}

TEST_F(Files, DrivesAndTheirTypes) {
  ASSERT_TRUE(sim::set_drive_type(u'E', DRIVE_REMOVABLE));
  ASSERT_TRUE(sim::add_network_share(u"srv", u"team"));
  WCHAR buf[64];
  const DWORD n = GetLogicalDriveStringsW(64, buf);
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"C:\\\0E:\\\0Z:\\\0", 12));
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"e:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(u"\\\\srv\\team\\"), DRIVE_REMOTE);
}

// A failure of this machine's file system reaches the program as the Windows error of the same
// cause, with Windows' text: a read-only disk is write protection, not an unknown function.
TEST(FileErrors, AHostFailureIsTheWindowsErrorOfItsCause) {
  struct Case {
    int host;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {EROFS, "介质受写入保护。 (0x00000013)"},
           {ENOSPC, "磁盘空间不足。 (0x00000070)"},
           {EDQUOT, "磁盘空间不足。 (0x00000070)"},
           {EACCES, "拒绝访问。 (0x00000005)"},
           {EMFILE, "系统无法打开文件。 (0x00000004)"},
           {ENFILE, "系统无法打开文件。 (0x00000004)"},
           {EFBIG, "文件大小超出允许的限制，无法保存。 (0x000000DF)"},
           {EIO, "由于 I/O 设备错误，无法运行此项请求。 (0x0000045D)"},
       })
    EXPECT_EQ(text::windows_error_text(paths::error_of_errno(c.host)), c.text) << std::strerror(c.host);
}

// The records of one read, as (action, name).
std::vector<std::pair<DWORD, std::u16string>> records_of(const char* buffer, DWORD used) {
  std::vector<std::pair<DWORD, std::u16string>> out;
  for (DWORD at = 0; at < used;) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
    out.emplace_back(info->Action, std::u16string(info->FileName, info->FileNameLength / sizeof(WCHAR)));
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return out;
}

// The system queues a rename's two halves one after the other; a read that comes between them still
// hands out both, as Windows does, and a rename out of the watched folder hands out its old name alone.
TEST_F(Files, ARenamesTwoNamesComeInOneRead) {
  fs::create_directories(host(u"C:\\Watched"));
  fs::create_directories(host(u"C:\\Elsewhere"));
  write(u"C:\\Watched\\0.txt");
  HANDLE dir = CreateFileW(u"C:\\Watched", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  alignas(4) char buf[4096];
  const auto read = [&] {
    DWORD used = 0;
    EXPECT_TRUE(ReadDirectoryChangesW(dir, buf, sizeof buf, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &used, nullptr, nullptr));
    return records_of(buf, used);
  };
  // The reader is waiting, or comes, while the rename is made: it may wake at its first half.
  for (int i = 0; i < 40; ++i) {
    std::vector<std::pair<DWORD, std::u16string>> got;
    std::thread reader([&] { got = read(); });
    const std::u16string from = u"C:\\Watched\\" + text::wide(std::to_string(i)) + u".txt";
    const std::u16string to = u"C:\\Watched\\" + text::wide(std::to_string(i + 1)) + u".txt";
    ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0));
    reader.join();
    const std::vector<std::pair<DWORD, std::u16string>> pair = {{FILE_ACTION_RENAMED_OLD_NAME, from.substr(11)},
                                                                {FILE_ACTION_RENAMED_NEW_NAME, to.substr(11)}};
    ASSERT_EQ(got, pair) << i;
  }
  ASSERT_TRUE(MoveFileExW(u"C:\\Watched\\40.txt", u"C:\\Elsewhere\\40.txt", 0));
  EXPECT_EQ(read(), (std::vector<std::pair<DWORD, std::u16string>>{{FILE_ACTION_RENAMED_OLD_NAME, u"40.txt"}}));
  CloseHandle(dir);
}

TEST_F(Files, ChangesThatDoNotFitAreAnOverflowAndADeletedFolderEndsItsWatch) {
  fs::create_directories(host(u"C:\\Watched"));
  HANDLE dir = CreateFileW(u"C:\\Watched", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  write(u"C:\\Watched\\" + std::u16string(100, u'n') + u".txt");  // before the first read: kept all the same
  alignas(4) char tiny[64];
  DWORD used = 1;
  ASSERT_TRUE(ReadDirectoryChangesW(dir, tiny, sizeof tiny, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &used, nullptr, nullptr));
  EXPECT_EQ(used, 0u) << "Windows' overflow: the records are gone";
  fs::remove_all(host(u"C:\\Watched"));
  alignas(4) char buf[4096];
  BOOL read = TRUE;
  for (int i = 0; i < 5 && read; ++i)  // the removal of its entry may come first
    read = ReadDirectoryChangesW(dir, buf, sizeof buf, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &used, nullptr, nullptr);
  EXPECT_FALSE(read);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ReadDirectoryChangesW(dir, buf, sizeof buf, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &used, nullptr, nullptr));
  CloseHandle(dir);
}

// One thread waits on many folders' reads through a completion port: each completed read is a packet
// with its folder's key and record, a cancelled read completes aborted, a posted packet and a time-out
// come as on Windows, and a folder that goes away completes its read with its error.
TEST_F(Files, OneCompletionPortServesManyFoldersReads) {
  constexpr int kFolders = 40;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  ASSERT_NE(port, nullptr);
  struct Folder {
    HANDLE dir = nullptr;
    alignas(4) char buf[1024];
    OVERLAPPED ov{};
  };
  std::vector<Folder> folders(kFolders);
  const auto arm = [&](int i) {
    folders[i].ov = OVERLAPPED{};
    return ReadDirectoryChangesW(folders[i].dir, folders[i].buf, sizeof folders[i].buf, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                 nullptr, &folders[i].ov, nullptr);
  };
  for (int i = 0; i < kFolders; ++i) {
    const std::u16string name = u"C:\\Many\\" + text::wide(std::to_string(i));
    fs::create_directories(host(name));
    folders[i].dir = CreateFileW(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(folders[i].dir, INVALID_HANDLE_VALUE);
    // Only an associated folder reads overlapped.
    if (i == 0) {
      EXPECT_FALSE(arm(i));
    }
    ASSERT_EQ(CreateIoCompletionPort(folders[i].dir, port, static_cast<ULONG_PTR>(100 + i), 0), port);
    ASSERT_TRUE(arm(i)) << i;
  }
  EXPECT_FALSE(arm(3)) << "one read pending per folder";
  DWORD bytes = 7;
  ULONG_PTR key = 7;
  OVERLAPPED* ov = &folders[0].ov;
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ov, nullptr);

  // Changes in the last folder and the first one: a packet each, with its key and its records.
  write(u"C:\\Many\\" + text::wide(std::to_string(kFolders - 1)) + u"\\last.txt");
  write(u"C:\\Many\\0\\first.txt");
  std::map<ULONG_PTR, std::vector<std::pair<DWORD, std::u16string>>> got;
  while (got.size() < 2) {
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000)) << GetLastError();
    const int i = static_cast<int>(key) - 100;
    ASSERT_EQ(ov, &folders[i].ov);
    EXPECT_EQ(ov->InternalHigh, bytes);
    got[key] = records_of(folders[i].buf, bytes);
    ASSERT_TRUE(arm(i));
  }
  EXPECT_EQ(got[100], (std::vector<std::pair<DWORD, std::u16string>>{{FILE_ACTION_ADDED, u"first.txt"}}));
  EXPECT_EQ(got[100 + kFolders - 1], (std::vector<std::pair<DWORD, std::u16string>>{{FILE_ACTION_ADDED, u"last.txt"}}));

  // A cancelled read completes aborted; cancelling again finds nothing pending.
  ASSERT_TRUE(CancelIoEx(folders[5].dir, &folders[5].ov));
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(key, 105u);
  EXPECT_EQ(ov, &folders[5].ov);
  EXPECT_FALSE(CancelIoEx(folders[5].dir, &folders[5].ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  // A posted packet wakes the waiting thread.
  std::thread poster([&] { PostQueuedCompletionStatus(port, 3, 999, nullptr); });
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, INFINITE));
  poster.join();
  EXPECT_EQ(std::make_tuple(bytes, key, ov), std::make_tuple(DWORD{3}, ULONG_PTR{999}, static_cast<OVERLAPPED*>(nullptr)));

  // A folder that goes away ends its read with its error (its entries' removal may come first).
  fs::remove_all(host(u"C:\\Many\\7"));
  for (;;) {
    const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000);
    ASSERT_NE(ov, nullptr) << GetLastError();
    ASSERT_EQ(key, 107u);
    if (!ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      break;
    }
    ASSERT_TRUE(arm(7));
  }
  // A closed folder's pending read goes with it; the others stay.
  CloseHandle(folders[9].dir);
  write(u"C:\\Many\\9\\gone.txt");
  write(u"C:\\Many\\10\\kept.txt");
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 10000));
  EXPECT_EQ(key, 110u);
  for (int i = 0; i < kFolders; ++i)
    if (i != 9) CloseHandle(folders[i].dir);
  EXPECT_TRUE(CloseHandle(port));
}

// The watches this process holds, from its inotify descriptors' fdinfo.
std::size_t inotify_watches() {
  std::size_t n = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") continue;
    std::ifstream in("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(in, line);) n += line.compare(0, 11, "inotify wd:") == 0;
  }
  return n;
}

// An overlapped subtree read answers at once, as on Windows: the folders under it are watched by a
// walk that the first wait on the port sets going and that goes on beside the waits. A change made where
// the walk has not come yet is reported as lost changes (TRUE, 0 bytes, as an overflow is), so the
// caller looks again; once the walk is through, changes come as records with their paths below the
// folder, also in a folder moved within the subtree.
TEST_F(Files, ASubtreeReadAnswersAtOnceAndItsWalkReportsWhatItCameTooLate) {
  constexpr int kTops = 20, kEach = 10;
  const auto folder = [](int top, int sub) {
    return u"C:\\Big\\" + text::wide(std::to_string(top)) + u"\\" + text::wide(std::to_string(top * kEach + sub));
  };
  for (int t = 0; t < kTops; ++t)
    for (int s = 0; s < kEach; ++s) fs::create_directories(host(folder(t, s)));
  // The read starts on a later tick of the clock file times are taken from than the tree's making, so
  // only what changes after it counts as changed.
  struct stat made {};
  ASSERT_EQ(::stat(host(folder(kTops - 1, kEach - 1)).c_str(), &made), 0);
  for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                       (now.tv_sec < made.st_ctim.tv_sec || (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec <= made.st_ctim.tv_nsec));)
    std::this_thread::yield();
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  ASSERT_NE(port, nullptr);
  HANDLE dir = CreateFileW(u"C:\\Big", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  ASSERT_EQ(CreateIoCompletionPort(dir, port, 1, 0), port);
  alignas(4) static char buf[65536];
  OVERLAPPED ov{};
  const auto arm = [&] {
    ov = OVERLAPPED{};
    return ReadDirectoryChangesW(dir, buf, sizeof buf, TRUE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr,
                                 &ov, nullptr);
  };
  const std::size_t opened = inotify_watches();  // the folder's own watch, from its opening
  ASSERT_TRUE(arm());
  EXPECT_EQ(inotify_watches(), opened) << "no subfolder is watched within the call";

  write(folder(kTops - 1, kEach - 1) + u"\\late.txt");
  DWORD bytes = 7;
  ULONG_PTR key = 0;
  OVERLAPPED* got = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 10000)) << GetLastError();
  EXPECT_EQ(std::make_tuple(key, got, bytes), std::make_tuple(ULONG_PTR{1}, &ov, DWORD{0})) << "lost changes";
  ASSERT_TRUE(arm());
  // The walk goes on beside the waits and finds nothing more changed.
  ASSERT_TRUE(test_support::eventually([&] { return inotify_watches() == opened + kTops * (kEach + 1); }, std::chrono::seconds(20)));
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));

  // The records of the next changes, as many reads as they take.
  const auto records = [&](std::size_t want) {
    std::vector<std::pair<DWORD, std::u16string>> out;
    while (out.size() < want) {
      if (!GetQueuedCompletionStatus(port, &bytes, &key, &got, 10000)) break;
      for (auto& r : records_of(buf, bytes)) out.push_back(std::move(r));
      if (!arm()) break;
    }
    return out;
  };
  write(folder(3, 0) + u"\\after.txt");
  EXPECT_EQ(records(1), (std::vector<std::pair<DWORD, std::u16string>>{{FILE_ACTION_ADDED, u"3\\30\\after.txt"}}));
  ASSERT_TRUE(MoveFileExW(folder(3, 0).c_str(), u"C:\\Big\\4\\moved", 0));
  write(u"C:\\Big\\4\\moved\\inner.txt");
  EXPECT_EQ(records(3), (std::vector<std::pair<DWORD, std::u16string>>{{FILE_ACTION_RENAMED_OLD_NAME, u"3\\30"},
                                                                       {FILE_ACTION_RENAMED_NEW_NAME, u"4\\moved"},
                                                                       {FILE_ACTION_ADDED, u"4\\moved\\inner.txt"}}));
  CloseHandle(dir);
  CloseHandle(port);
}

TEST_F(Files, RenamingOnCollisionNeverOverwritesEvenWhenANameIsTakenMeanwhile) {
  write(u"C:\\From\\a.txt", "new");
  write(u"C:\\To\\a.txt", "old");
  std::atomic<bool> stop{false};
  // Another program keeps taking the next free names while the copies run.
  std::thread taker([&] {
    for (int i = 2; !stop && i < 400; ++i) {
      const fs::path name = host(u"C:\\To") / ("a (" + std::to_string(i) + ").txt");
      if (FILE* f = std::fopen(name.c_str(), "wx")) {  // only a name nobody has yet
        std::fputs("taken", f);
        std::fclose(f);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_COPY;
    op.pFrom = u"C:\\From\\a.txt\0";
    op.pTo = u"C:\\To\0";
    op.fFlags = FOF_SILENT | FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    ASSERT_EQ(SHFileOperationW(&op), 0);
  }
  stop = true;
  taker.join();
  std::size_t copies = 0;
  for (auto& e : fs::directory_iterator(host(u"C:\\To"))) {
    std::ifstream in(e.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (content == "new") ++copies;
    EXPECT_TRUE(content == "new" || content == "old" || content.starts_with("taken")) << e.path();
  }
  EXPECT_EQ(copies, 20u) << "every copy kept, nothing written over";
}

TEST_F(Files, DeletingWithUndoOnADriveWithoutABinIsForGoodUnlessTheUserSaysNo) {
  ASSERT_TRUE(sim::set_drive_type(u'F', DRIVE_REMOVABLE));
  write(u"F:\\a.txt");
  write(u"F:\\b.txt");
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_DELETE;
  op.pFrom = u"F:\\a.txt\0";
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_FALSE(fs::exists(host(u"F:\\a.txt")));
  EXPECT_FALSE(fs::exists(host(u"F:\\$Recycle.Bin")));
  ASSERT_TRUE(sim::answer_confirmations(false));
  op.pFrom = u"F:\\b.txt\0";
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_WANTNUKEWARNING;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_TRUE(op.fAnyOperationsAborted);
  EXPECT_TRUE(fs::exists(host(u"F:\\b.txt")));
  ASSERT_EQ(sim::confirmations().size(), 1u);
  EXPECT_EQ(sim::confirmations()[0].question, u"delete_permanently");
}

TEST_F(Files, DroppedFileListsAreReadNameByName) {
  ASSERT_TRUE(sim::foreign_clipboard_files({u"C:\\a.txt", u"C:\\文件\\b.docx"}, 2));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  ASSERT_TRUE(drop);
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 12u);
  WCHAR name[8];
  EXPECT_EQ(DragQueryFileW(drop, 1, name, 8), 7u);
  EXPECT_EQ(std::u16string(name), u"C:\\文件\\b");
  EXPECT_EQ(DragQueryFileW(drop, 2, name, 8), 0u);
  HANDLE effect = GetClipboardData(RegisterClipboardFormatW(u"Preferred DropEffect"));
  ASSERT_TRUE(effect);
  DWORD value = 0;
  std::memcpy(&value, GlobalLock(effect), 4);
  GlobalUnlock(effect);
  EXPECT_EQ(value, 2u);
  CloseClipboard();
}

TEST_F(Files, IconsAreSessionObjectsReadThroughProcessBitmaps) {
  sim::IconImage image;
  image.width = 2;
  image.height = 2;
  image.bgra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  image.mask = {0, 1, 1, 0};
  write(u"C:\\Apps\\x.exe");
  ASSERT_TRUE(sim::set_file_icon(u"C:\\Apps\\x.exe", image));
  HICON icon = nullptr;
  ASSERT_EQ(SHDefExtractIconW(u"C:\\Apps\\x.exe", 0, 0, &icon, nullptr, 0x100100), S_OK);
  HICON copy = CopyIcon(icon);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
  const std::size_t gdi_before = sim::gdi_objects();
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(copy, &info));
  BITMAP bm;
  ASSERT_EQ(GetObjectW(info.hbmColor, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = 2;  // bottom-up
  bi.bmiHeader.biBitCount = 32;
  std::uint8_t px[16];
  ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, 2, px, &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(px[0], 9) << "the bottom row first";
  bi.bmiHeader.biHeight = -2;
  ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 2, px, &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[4], 0xFF) << "a set mask bit reads white";
  bi.bmiHeader.biBitCount = 24;
  EXPECT_EQ(GetDIBits(dc, info.hbmColor, 0, 2, px, &bi, DIB_RGB_COLORS), 0);
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(sim::gdi_objects(), gdi_before);
  EXPECT_FALSE(DeleteObject(info.hbmColor));
  auto seen = sim::icon_pixels(copy);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->bgra, image.bgra);
  DestroyIcon(copy);
}

}  // namespace
