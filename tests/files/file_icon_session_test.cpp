// File icons through the session's icon model: the decoded PNG equals what the session holds, the
// chain's sources, ownership of handles and bitmaps, and the disk cache around it.
#include "files/file_icon.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/codec.h"
#include "files/icon_cache.h"
#include "platform/appshell/plugins.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "tests/base/hostile_files.h"
#include "tests/files/session_fixture.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// The RGBA pixels of a data URL's PNG.
base::RgbaImage decode(const std::string& url) {
  // These are EXPECT checks because the function returns a value, which gtest's fatal checks do
  // not allow. A bad URL therefore ends as an empty image and is caught by the caller's
  // comparisons.
  EXPECT_TRUE(url.starts_with(base::kPngDataUrlPrefix)) << url.substr(0, 40);
  auto png = base::base64_decode(url.substr(base::kPngDataUrlPrefix.size()));
  EXPECT_TRUE(png);
  auto image = base::decode_png(png ? *png : std::string());
  EXPECT_TRUE(image);
  return image ? *image : base::RgbaImage{};
}

// A square icon filled with one colour and alpha, optionally with a mask.
win::sim::IconImage solid(std::uint32_t side, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a,
                          Bytes mask = {}) {
  win::sim::IconImage icon;
  icon.width = icon.height = side;
  // Bytes go in as blue, green, red, alpha, the order of Windows bitmaps; the decoded PNG has red
  // first.
  for (std::uint32_t i = 0; i < side * side; ++i) icon.bgra.insert(icon.bgra.end(), {b, g, r, a});
  // One byte per pixel, 1 for transparent; an empty mask means the icon has none.
  icon.mask = std::move(mask);
  return icon;
}

// Adds handle accounting to the session fixture: counts() is taken before and after a conversion,
// and a difference means that an icon or bitmap was leaked or that one too many was destroyed.
class FileIcons : public files_test::SessionTest {
 protected:
  // Icons and GDI objects left behind by an operation.
  struct Counts {
    std::size_t icons, gdi;
    bool operator==(const Counts&) const = default;
  };
  static Counts counts() { return {win::sim::live_icons(), win::sim::gdi_objects()}; }
};

TEST_F(FileIcons, ARegisteredIconComesBackPixelForPixel) {
  write("C:\\Apps\\tool.exe");
  // Four different values, so a swapped channel shows. The alpha of 200 would also reveal
  // premultiplied colours: 30 would come back as about 24.
  win::sim::IconImage registered = solid(48, 10, 20, 30, 200);
  ASSERT_TRUE(win::sim::set_file_icon(u"C:\\Apps\\tool.exe", registered));
  // Taken after the icon is registered, so that nothing but the conversion lies between the two
  // counts.
  const Counts before = counts();
  auto url = files::icon_for_path("C:\\Apps\\tool.exe");
  ASSERT_TRUE(url && *url) << (url ? "none" : url.error());
  EXPECT_EQ(counts(), before) << "every icon and bitmap obtained was released";
  base::RgbaImage png = decode(**url);
  ASSERT_EQ(png.width, 48u);
  ASSERT_EQ(png.height, 48u);
  // The red and blue values trade places against the registered icon, since solid() takes blue
  // first.
  for (std::size_t i = 0; i < 48 * 48; ++i) {
    ASSERT_EQ(png.pixels[i * 4 + 0], 30) << i;
    ASSERT_EQ(png.pixels[i * 4 + 1], 20) << i;
    ASSERT_EQ(png.pixels[i * 4 + 2], 10) << i;
    ASSERT_EQ(png.pixels[i * 4 + 3], 200) << i;
  }
}

TEST_F(FileIcons, WithoutAlphaTheMaskDecidesAndWithoutEitherTheIconIsOpaque) {
  write("C:\\Apps\\masked.exe");
  write("C:\\Apps\\plain.exe");
  Bytes mask(16 * 16, 0);
  for (std::size_t i = 0; i < 16 * 4; ++i) mask[i] = 1;  // the top four rows transparent (too few to trim)
  // The alpha is 0 in the whole icon, which is read as "no alpha channel" and not as invisible;
  // otherwise nothing would be left to draw. The mask then decides per pixel.
  ASSERT_TRUE(win::sim::set_file_icon(u"C:\\Apps\\masked.exe", solid(16, 1, 2, 3, 0, mask)));
  ASSERT_TRUE(win::sim::set_file_icon(u"C:\\Apps\\plain.exe", solid(16, 1, 2, 3, 0)));
  base::RgbaImage masked = decode(**files::icon_for_path("C:\\Apps\\masked.exe"));
  ASSERT_EQ(masked.width, 16u);
  EXPECT_EQ(masked.pixels[3], 0);
  // Row 15 is the last one: its first pixel is number 240, so its alpha is byte 240 * 4 + 3 = 963.
  // The mask covers rows 0 to 3, so this pixel is opaque.
  EXPECT_EQ(masked.pixels[(16 * 15) * 4 + 3], 255);
  base::RgbaImage plain = decode(**files::icon_for_path("C:\\Apps\\plain.exe"));
  EXPECT_EQ(plain.pixels[3], 255);
}

TEST_F(FileIcons, DrawnIconsEqualTheSessionsPictureAndHandlesGivenAreNeverDestroyed) {
  write("C:\\Docs\\notes.txt");
  win::SHFILEINFOW info;
  // SHGFI_ICON hands over an icon that the caller must destroy, which the test does further down,
  // after both conversions.
  ASSERT_NE(win::SHGetFileInfoW(u"C:\\Docs\\notes.txt", 0, &info, sizeof info, win::SHGFI_ICON), 0u);
  auto drawn = win::sim::icon_pixels(info.hIcon);
  ASSERT_TRUE(drawn);
  auto url = files::icon_to_png_data_url(info.hIcon);
  ASSERT_TRUE(url && *url);
  // The expected picture goes through the same trimming as the real one; without that, width and
  // pixels could differ merely because of transparent borders.
  base::RgbaImage expected = files::trim_to_visible(
      files::icon_pixels_to_rgba(drawn->bgra, nullptr, drawn->width, drawn->height));
  base::RgbaImage png = decode(**url);
  EXPECT_EQ(png.width, expected.width);
  EXPECT_EQ(png.pixels, expected.pixels);
  EXPECT_TRUE(win::sim::icon_pixels(info.hIcon)) << "still valid after the conversion";
  auto copied = files::icon_from_hicon_copy(info.hIcon);
  ASSERT_TRUE(copied && *copied);
  EXPECT_EQ(**copied, **url);
  // Succeeds just because neither conversion destroyed the handle it was given.
  EXPECT_TRUE(win::DestroyIcon(info.hIcon));
  EXPECT_FALSE(files::icon_to_png_data_url(info.hIcon)) << "a destroyed handle is an error";
  // A null handle means there is no icon, and that is no error, unlike the destroyed handle above.
  EXPECT_EQ(files::icon_from_hicon_copy(nullptr).value(), std::nullopt);
}

TEST_F(FileIcons, ShellItemsAndTheirFallbacks) {
  // Upper case here and mixed case below: the shell name is matched without regard to case. The
  // empty bin has to be drawn first, as the deletion further down fills it.
  auto empty_bin = files::icon_for_path("SHELL:RECYCLEBINFOLDER");
  ASSERT_TRUE(empty_bin && *empty_bin);
  base::RgbaImage bin = decode(**empty_bin);
  EXPECT_EQ(bin.width, bin.height) << "the narrow bin is trimmed to a square";
  EXPECT_LT(bin.width, 256u);
  write("C:\\Docs\\x.txt");
  win::SHFILEOPSTRUCTW op;
  std::u16string from = u"C:\\Docs\\x.txt";
  // One zero is added and c_str() supplies the second, which together close the list of names.
  from.push_back(0);
  op.wFunc = win::FO_DELETE;
  op.pFrom = from.c_str();
  // FOF_ALLOWUNDO is what sends the file to the recycle bin; without it the file would be deleted
  // for good and the bin would stay empty.
  op.fFlags = win::FOF_ALLOWUNDO | win::FOF_NOCONFIRMATION | win::FOF_SILENT;
  ASSERT_EQ(win::SHFileOperationW(&op), 0);
  auto full_bin = files::icon_for_path("shell:RecycleBinFolder");
  ASSERT_TRUE(full_bin && *full_bin);
  EXPECT_NE(**full_bin, **empty_bin) << "full and empty look different";
  EXPECT_EQ(files::icon_for_path("shell:RecycleBinFolder ").value(), std::nullopt) << "23 characters: no shell item";
  auto computer = files::icon_for_path("shell:MyComputerFolder");
  ASSERT_TRUE(computer && *computer);

  ASSERT_TRUE(win::sim::register_packaged_app(u"Contoso.Notes_abc!App", u"Notes"));
  auto app = files::icon_for_path("shell:AppsFolder\\Contoso.Notes_abc!App");
  ASSERT_TRUE(app && *app);
  // An unknown app and a missing file both answer "no icon" rather than an error.
  EXPECT_EQ(files::icon_for_path("shell:AppsFolder\\Unknown!App").value(), std::nullopt);
  EXPECT_EQ(files::icon_for_path("C:\\Nowhere\\missing.txt").value(), std::nullopt);
  // Whatever the lookups above initialised on this thread they must have undone, or the caller's
  // thread would be left in a COM apartment it did not ask for.
  EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), 0u);
}

TEST_F(FileIcons, ShortcutsShowTheirTargetsIcon) {
  write("C:\\Apps\\tool.exe");
  ASSERT_TRUE(win::sim::set_file_icon(u"C:\\Apps\\tool.exe", solid(32, 9, 9, 9, 255)));
  // The extension is in capitals, and the file must still be taken for a shortcut.
  shortcut("C:\\Links\\Tool.LNK", "C:\\Apps\\tool.exe");
  // With no target to follow, the icon has to come from the link itself.
  shortcut("C:\\Links\\Blank.lnk", "");
  auto tool = files::icon_for_path("C:\\Links\\Tool.LNK");
  ASSERT_TRUE(tool && *tool);
  EXPECT_EQ(**tool, **files::icon_for_path("C:\\Apps\\tool.exe"));
  auto blank = files::icon_for_path("C:\\Links\\Blank.lnk");
  ASSERT_TRUE(blank && *blank) << "its own icon";
  EXPECT_NE(**blank, **tool);
}

TEST_F(FileIcons, TheCacheReusesWhatItWroteUntilTheFileChanges) {
  appshell::AppHandle app = files_test::test_app();
  write("C:\\Docs\\a.txt", "one");
  // The modification time goes into the cache key, so it is pinned here and moved by 100 s further
  // down.
  set_mtime("C:\\Docs\\a.txt", 1600000000);
  auto dir = appshell::app_data_dir(app);
  ASSERT_TRUE(dir);
  const fs::path cache = *dir / "icon-cache-v1";
  auto first = files::cached_file_icon_data_url(app, "C:\\Docs\\a.txt");
  ASSERT_TRUE(first && *first);
  const fs::path file = cache / files::icon_cache_file_name(files::icon_cache_key("C:\\Docs\\a.txt"));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(files::icon_cache_key("c:\\docs\\A.TXT"), files::icon_cache_key("C:\\Docs\\a.txt"))
      << "two spellings, one metadata, one file";
  // Each content is planted in the entry's place to see whether it is reused. "data:image/" has 11
  // characters, so the two long cases are exactly 2097152 bytes (2 MiB), still accepted, and one
  // byte more, refused. The prefix must match in case, and the text must be UTF-8.
  struct Case {
    std::string content;
    bool reused;
  } cases[] = {
      {"data:image/svg+xml;base64,PHN2Zy8+", true},
      {"data:image/", true},
      {"data:imag", false},                       // 10 bytes
      {"DATA:IMAGE/png;base64,AAAA", false},
      {"data:image/" + std::string(2097152 - 11, 'A'), true},
      {"data:image/" + std::string(2097153 - 11, 'A'), false},
      {std::string("data:image/\xff\xfe"), false},  // not UTF-8
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    auto got = files::cached_file_icon_data_url(app, "C:\\Docs\\a.txt");
    ASSERT_TRUE(got && *got);
    if (c.reused) {
      // Comparing lengths is enough to tell the planted text from the drawn icon, and a failure
      // does not print 2 MiB.
      EXPECT_EQ(got->value().size(), c.content.size());
    } else {
      EXPECT_EQ(**got, **first) << c.content.substr(0, 30);
      EXPECT_EQ(read_host_file(file), **first) << "recomputed and written over";
    }
  }
  // Touching the file makes a new key; the old file stays.
  set_mtime("C:\\Docs\\a.txt", 1600000100);
  ASSERT_TRUE(files::cached_file_icon_data_url(app, "C:\\Docs\\a.txt"));
  EXPECT_TRUE(fs::exists(file));
  // The old entry and the new one: a changed file adds an entry instead of replacing the one it
  // had.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2);
  // No icon, no file.
  EXPECT_EQ(files::cached_file_icon_data_url(app, "C:\\Nowhere\\x.txt").value(), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2);
}

// Counts what has the shape of an entry: a .txt that is no link and whose name has 20 characters,
// 16 for the key and 4 for the extension. "notes.txt" has 9 and is passed over.
std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (!e.is_symlink() && e.path().extension() == ".txt" && e.path().filename().string().size() == 20) ++n;
  return n;
}

TEST_F(FileIcons, EverySpellingOfOnePathIsOneCacheFile) {
  appshell::AppHandle app = files_test::test_app();
  write("C:\\Docs\\a.txt", "one");
  auto dir = appshell::app_data_dir(app);
  ASSERT_TRUE(dir);
  // Computed after the file is written, since the file's metadata is part of the key.
  const std::uint64_t key = files::icon_cache_key("C:\\Docs\\a.txt");
  // Covers dot segments, forward and doubled slashes, a step up, letter case and the trailing dot
  // and blank that Windows drops. The folder "sub" is not created, so ".." must be resolved in the
  // text without looking at the disk.
  for (const char* spelling : {"C:\\Docs\\a.txt", "C:\\Docs\\.\\.\\a.txt", "C:/Docs/a.txt", "C:\\Docs\\\\a.txt",
                               "C:\\Docs\\sub\\..\\a.txt", "c:\\docs\\.\\A.TXT", "C:\\Docs\\a.txt. "}) {
    EXPECT_EQ(files::icon_cache_key(spelling), key) << spelling;
    auto got = files::cached_file_icon_data_url(app, spelling);
    ASSERT_TRUE(got && *got) << spelling;
  }
  EXPECT_EQ(entries_in(*dir / "icon-cache-v1"), 1u);
  // What is not a drive or share path is hashed as it is given.
  for (const char* other : {"shell:AppsFolder\\a\\.\\b", "Docs\\.\\a.txt"})
    EXPECT_EQ(files::icon_cache_path(other), other);
}

// The folder keeps its newest entries: a program drawing icons for new files for as long as it runs
// does not fill the disk. Only entries go; other files and links stay as they are.
TEST_F(FileIcons, TheCacheFolderKeepsOnlyItsNewestEntries) {
  appshell::AppHandle app = files_test::test_app();
  auto dir = appshell::app_data_dir(app);
  ASSERT_TRUE(dir);
  const fs::path cache = *dir / "icon-cache-v1";
  fs::create_directories(cache);
  // Entry i is dated i seconds after a point 30 days back, which makes number 0 the oldest and
  // leaves them behind whatever is written later in the test.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  // Fills the folder exactly to its limit, so the next new icon goes over it.
  for (std::size_t i = 0; i < files::kMaxCachedIcons; ++i) {
    const fs::path entry = cache / files::icon_cache_file_name(i);
    std::ofstream(entry, std::ios::binary) << "data:image/png;base64,old";
    fs::last_write_time(entry, long_ago + std::chrono::seconds(i));
  }
  const fs::path outside = *dir / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "keep";
  // The link has the name of an entry and points outside the folder: pruning must neither remove
  // it nor reach through it to the file behind.
  fs::create_symlink(outside, cache / files::icon_cache_file_name(0xfffffffffffffff0u));
  std::ofstream(cache / "notes.txt", std::ios::binary) << "not an entry";
  // Older than the entries, so it would be the first to go if age alone decided.
  fs::last_write_time(cache / "notes.txt", long_ago - std::chrono::hours(1));

  std::vector<fs::path> fresh;
  // Writes one icon more than the pruning interval, so a prune falls within the loop wherever the
  // count stood at its start.
  for (std::size_t i = 0; i <= files::kIconPruneEvery; ++i) {
    const std::string path = "C:\\Docs\\new" + std::to_string(i) + ".txt";
    write(path, "n");
    ASSERT_TRUE(files::cached_file_icon_data_url(app, path));
    fresh.push_back(cache / files::icon_cache_file_name(files::icon_cache_key(path)));
  }
  // Between two prunes the folder may grow past the limit by up to one interval, so the bound is
  // the sum of the two.
  EXPECT_LE(entries_in(cache), files::kMaxCachedIcons + files::kIconPruneEvery);
  EXPECT_FALSE(fs::exists(cache / files::icon_cache_file_name(0))) << "the oldest went";
  EXPECT_TRUE(fs::exists(cache / files::icon_cache_file_name(files::kMaxCachedIcons - 1)));
  for (const fs::path& f : fresh) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(cache / files::icon_cache_file_name(0xfffffffffffffff0u)));
  EXPECT_EQ(read_host_file(outside), "keep");
  EXPECT_EQ(read_host_file(cache / "notes.txt"), "not an entry");
}

// A cached entry that is endless, huge or not a file is read no further than the entry's bound: the
// icon is drawn afresh and written in its place.
TEST_F(FileIcons, ACacheEntryThatIsNoSmallFileIsDrawnAfreshAndReplaced) {
  appshell::AppHandle app = files_test::test_app();
  write("C:\\Docs\\b.txt", "two");
  auto dir = appshell::app_data_dir(app);
  ASSERT_TRUE(dir);
  auto first = files::cached_file_icon_data_url(app, "C:\\Docs\\b.txt");
  ASSERT_TRUE(first && *first);
  const fs::path file = *dir / "icon-cache-v1" / files::icon_cache_file_name(files::icon_cache_key("C:\\Docs\\b.txt"));
  // Each kind takes the place of the good entry in turn; the icon returned must equal the one
  // drawn at first.
  for (test_support::Planted kind : test_support::kPlanted) {
    test_support::plant(file, kind);
    // Declared outside the block so that the checks run after the cap is lifted. It starts as an
    // error, so a call that did not assign it could not pass.
    base::Result<std::optional<std::string>> got = base::err("not run");
    {
      test_support::AddressSpaceCap cap;
      got = files::cached_file_icon_data_url(app, "C:\\Docs\\b.txt");
    }
    ASSERT_TRUE(got && *got) << test_support::planted_name(kind);
    EXPECT_EQ(**got, **first) << test_support::planted_name(kind);
    // A file cannot be written over a folder, so in that case just the returned icon is checked.
    if (kind != test_support::Planted::folder) {
      EXPECT_EQ(read_host_file(file), **first) << test_support::planted_name(kind);
    }
  }
}

TEST_F(FileIcons, TheRecycleBinsCacheFileIsRewrittenEveryTime) {
  appshell::AppHandle app = files_test::test_app();
  auto dir = appshell::app_data_dir(app);
  ASSERT_TRUE(dir);
  // The name is written out, not computed, so a change in how keys are hashed fails here. The bin
  // has this one name whether full or empty, so a stored picture could show the wrong state.
  const fs::path file = *dir / "icon-cache-v1" / "1c255de1f2349c81.txt";
  auto first = files::cached_file_icon_data_url(app, "shell:RecycleBinFolder");
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(fs::exists(file));
  // The planted text starts with "data:image/", which would be reused for an ordinary file; that
  // it is not shows the bin being treated differently.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "data:image/png;base64,stale";
  auto again = files::cached_file_icon_data_url(app, "shell:RecycleBinFolder");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **first) << "drawn afresh, not the stale file";
  EXPECT_EQ(read_host_file(file), **first);
}

}  // namespace
