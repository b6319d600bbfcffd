// Taskbar pins on a session: the pinned-shortcut folder and the Applications folder, both filtered by
// the pin index, the merge and the missing test; and the index search itself.
#include <gtest/gtest.h>

#include "files/taskbar_pins.h"
#include "platform/win/advapi32.h"
#include "platform/win/propsys.h"
#include "session_fixture.h"

namespace {

using files::AppEntry;
using win::sim::TaskbandPin;

// Checks the list of taskbar pins, which is put together from shortcuts in the pin folder and
// items of the Applications folder, each kept only if the pin index names it. A test writes
// shortcuts and registers packaged apps, sets the index and then calls pins(), which returns the
// merged list along with the part that is not known yet. The last two tests try the byte search in
// the index and the string conversion on their own, without a session.
class TaskbarPins : public files_test::SessionTest {
 protected:
  void SetUp() override {
    // The base class has to run first: it sets up the session whose APPDATA is read next.
    SessionTest::SetUp();
    pinned = *win::text::environment_variable(u"APPDATA") +
             "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
  }
  // Writes through the simulator because the fixture's shortcut() has no parameter for an
  // application id, which some pins need.
  void pin_shortcut(const std::string& name, const std::string& target, const std::u16string& aumid = u"") {
    win::sim::Shortcut s;
    s.target = win::text::wide(target);
    s.app_user_model_id = aumid;
    ASSERT_TRUE(win::sim::write_shortcut(win::text::wide(pinned + "\\" + name).c_str(), s));
  }
  static std::vector<std::string> names(const std::vector<AppEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
  }
  // The arguments are the paths and names known already; with both empty, every pin counts as
  // missing. A failed call is recorded and gives an empty result, so the caller's checks go on
  // without touching a missing value.
  files::TaskbarPinnedApps pins(const std::vector<std::string>& paths = {}, const std::vector<std::string>& names = {}) {
    auto r = files::list_taskbar_pins(paths, names);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : files::TaskbarPinnedApps{};
  }
  std::string pinned;
};

constexpr char16_t kMail[] = u"microsoft.windowscommunicationsapps_8wekyb3d8bbwe!microsoft.windowslive.mail";
constexpr char16_t kCalc[] = u"Microsoft.WindowsCalculator_8wekyb3d8bbwe!App";

// Nine candidates, six shortcuts and three packaged apps, come down to four. Stale and Contoso are
// not in the index, Café differs from it in a letter that does not fold, VS Code shares Code's
// target, and the packaged mail app gives way to the shortcut with its id.
TEST_F(TaskbarPins, ShortcutsAndPackagedAppsThatTheIndexNames) {
  pin_shortcut("Notepad.lnk", "C:\\Windows\\System32\\notepad.exe");
  pin_shortcut("Stale.lnk", "C:\\Apps\\stale.exe");        // unpinned: not in the index
  pin_shortcut("Café.lnk", "C:\\Apps\\cafe.exe");          // the index holds "CAFÉ.lnk": É is no ASCII letter
  pin_shortcut("Mail.lnk", "C:\\Apps\\mail.exe", kMail);   // hides its Applications-folder item
  pin_shortcut("Code.lnk", "C:\\Apps\\Code\\Code.exe");
  pin_shortcut("VS Code.lnk", "C:\\Apps\\Code\\Code.exe");  // same target: merged away
  ASSERT_TRUE(win::sim::register_packaged_app(kMail, u"Mail and Calendar"));
  // The blanks are trimmed from the name: the list below has plain "Calculator".
  ASSERT_TRUE(win::sim::register_packaged_app(kCalc, u" Calculator "));
  // This id is the beginning of the one in the index, so a plain substring search would find it. A
  // pin must match up to the end of the indexed text.
  ASSERT_TRUE(win::sim::register_packaged_app(u"Contoso.App_1!App", u"Contoso"));
  ASSERT_TRUE(win::sim::set_taskband_favorites({{u"NOTEPAD.LNK", u""},
                                                {u"CAFÉ.lnk", u""},
                                                {u"Mail.lnk", u""},
                                                {u"Code.lnk", u""},
                                                {u"VS Code.lnk", u""},
                                                {u"", kMail},
                                                {u"", kCalc},
                                                {u"", u"Contoso.App_1!AppX"}},  // only a longer id
                                               /*odd_offsets=*/true));
  auto r = pins();
  EXPECT_EQ(names(r.apps), (std::vector<std::string>{"Calculator", "Code", "Mail", "Notepad"}));
  ASSERT_EQ(r.apps.size(), 4u);
  // A packaged app has no file, so its path is the Applications folder prefix plus its id, and its
  // target stays empty.
  EXPECT_EQ(r.apps[0].path, std::string("shell:AppsFolder\\") + win::text::narrow(kCalc));
  EXPECT_EQ(r.apps[0].targetPath, std::nullopt);
  EXPECT_EQ(r.apps[3].path, pinned + "\\Notepad.lnk");
  EXPECT_EQ(r.apps[3].targetPath, "C:\\Windows\\System32\\notepad.exe");
  EXPECT_EQ(names(r.missingApps), names(r.apps)) << "nothing known: every pin is missing";

  // A dock item through another shortcut to Code's target, and a known name.
  shortcut(desktop + "\\My Editor.lnk", "C:\\Apps\\Code\\Code.exe");
  // Each known entry removes one pin: Code by the target of the desktop shortcut, Notepad by its
  // path in another case, Calculator by its name regardless of case and the blank at the end. Mail
  // is left.
  auto known = pins({desktop + "\\My Editor.lnk", "C:\\Windows\\System32\\NOTEPAD.EXE"}, {"calculator "});
  EXPECT_EQ(names(known.missingApps), (std::vector<std::string>{"Mail"}));
}

TEST_F(TaskbarPins, AMissingValueFailsAndAnEmptyOneGivesNothing) {
  auto missing = files::list_taskbar_pins({}, {});
  ASSERT_FALSE(missing);
  // The 2 is the registry's status for a value that is not there.
  EXPECT_EQ(missing.error(), "Unable to read the Windows taskbar pin index size: 2");
  ASSERT_TRUE(win::sim::set_taskband_favorites({}));
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Taskband",
                               0, win::KEY_ALL_ACCESS, &key),
            0);
  // Replaces the index with a value of zero bytes. Unlike a missing value this is no error; it
  // just names no pins.
  ASSERT_EQ(win::RegSetValueExW(key, u"Favorites", 0, win::REG_BINARY, nullptr, 0), 0);
  win::RegCloseKey(key);
  // With a shortcut in the folder, the empty result must come from the index and not from an empty
  // folder.
  pin_shortcut("Notepad.lnk", "C:\\Windows\\System32\\notepad.exe");
  auto empty = pins();
  EXPECT_TRUE(empty.apps.empty());
  EXPECT_TRUE(empty.missingApps.empty());
}

TEST_F(TaskbarPins, EachApplicationsFolderFailureDropsOnlyThatStep) {
  pin_shortcut("Notepad.lnk", "C:\\Windows\\System32\\notepad.exe");
  ASSERT_TRUE(win::sim::register_packaged_app(kCalc, u"Calculator"));
  ASSERT_TRUE(win::sim::register_packaged_app(kMail, u"Mail"));
  ASSERT_TRUE(win::sim::set_taskband_favorites({{u"Notepad.lnk", u""}, {u"", kCalc}, {u"", kMail}}));
  // The full list without faults, so that a shorter one below is due to the fault.
  ASSERT_EQ(names(pins().apps), (std::vector<std::string>{"Calculator", "Mail", "Notepad"}));
  using Faults = win::sim::AppsFolderFaults;
  struct Case {
    const char* what;
    void (*set)(Faults&);
    std::vector<std::string> apps;
  };
  // A failure of the folder, the binding or either Next loses all packaged apps, including the
  // item that was read before the second Next failed. A fault tied to one id costs only that item.
  // Notepad comes from the pin folder and survives every case.
  const Case cases[] = {
      {"folder", [](Faults& f) { f.folder = true; }, {"Notepad"}},
      {"bind", [](Faults& f) { f.bind = true; }, {"Notepad"}},
      {"first Next", [](Faults& f) { f.next_fails_at = 0; }, {"Notepad"}},
      {"second Next", [](Faults& f) { f.next_fails_at = 1; }, {"Notepad"}},
      {"no AUMID", [](Faults& f) { f.without_aumid = {kCalc}; }, {"Mail", "Notepad"}},
      {"GetString", [](Faults& f) { f.get_string_fails = {kMail}; }, {"Calculator", "Notepad"}},
      {"invalid name", [](Faults& f) { f.invalid_name = {kCalc}; }, {"Mail", "Notepad"}},
  };
  for (const auto& c : cases) {
    // Starts from no faults in each round, so they do not add up.
    Faults faults;
    c.set(faults);
    ASSERT_TRUE(win::sim::set_apps_folder_faults(faults));
    EXPECT_EQ(names(pins().apps), c.apps) << c.what;
  }
}

TEST_F(TaskbarPins, ApplicationsFolderItemsOfStartMenuShortcuts) {
  const std::string programs = *win::text::environment_variable(u"APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs";
  shortcut(programs + "\\Tools\\Editor.lnk", "C:\\Program Files\\Editor\\editor.exe");
  win::sim::Shortcut own;
  own.target = u"C:\\Apps\\x.exe";
  own.app_user_model_id = u"Vendor.Own";
  ASSERT_TRUE(win::sim::write_shortcut(win::text::wide(programs + "\\Own.lnk").c_str(), own));
  // The first id writes the Program Files folder as its known-folder GUID followed by the rest of
  // the target path. The second is the shortcut's own id in lower case; the resulting path keeps
  // the shortcut's spelling, Vendor.Own.
  ASSERT_TRUE(win::sim::set_taskband_favorites(
      {{u"", u"{6D809377-6AF0-444B-8957-A3773F02200E}\\Editor\\editor.exe"}, {u"", u"vendor.own"}}));
  auto r = pins();
  ASSERT_EQ(names(r.apps), (std::vector<std::string>{"Editor", "Own"}));
  EXPECT_EQ(r.apps[0].path, "shell:AppsFolder\\{6D809377-6AF0-444B-8957-A3773F02200E}\\Editor\\editor.exe");
  EXPECT_EQ(r.apps[1].path, "shell:AppsFolder\\Vendor.Own");
}

TEST(PinIndex, ContainsAtEveryOffsetWithAsciiCaseFolding) {
  // Lays the text out as little-endian UTF-16 after `pad` filler bytes. With a pad of 1 the text
  // starts at an odd offset, where a search moving two bytes at a time would miss it.
  auto le = [](std::u16string_view s, size_t pad) {
    std::string out(pad, '\x01');
    for (char16_t c : s) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    return out + "\x02";
  };
  struct Case {
    std::u16string hay, needle;
    size_t pad;
    bool found;
  };
  const Case cases[] = {
      {u"Notepad.lnk", u"notepad.LNK", 0, true},
      {u"Notepad.lnk", u"Notepad.lnk", 1, true},  // odd offset
      {u"Notepad.lnk", u"Notepad.lnk", 3, true},
      {u"CAFÉ.lnk", u"café.lnk", 0, false},       // only A to Z fold
      {u"CAFé.lnk", u"café.lnk", 0, true},
      {u"ЖУК.lnk", u"жук.lnk", 0, false},
      {u"Ab", u"", 0, false},                      // an empty needle is never found
      {u"Ab", u"Abc", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::pin_index_contains(le(c.hay, c.pad), c.needle), c.found)
        << win::text::narrow(c.hay) << " / " << win::text::narrow(c.needle);
  // An index shorter than the needle is simply not a match.
  EXPECT_FALSE(files::pin_index_contains("", u"a"));
}

TEST(PropVariantToString, FailsBeyondItsBuffer) {
  std::u16string text(20, u'x');
  win::PROPVARIANT v;
  v.vt = win::VT_LPWSTR;
  // The variant borrows the string's buffer, so it must not be cleared: that would free memory the
  // string owns.
  v.pwszVal = text.data();
  char16_t out[8];
  EXPECT_EQ(win::PropVariantToString(v, out, 8), win::STRSAFE_E_INSUFFICIENT_BUFFER);
  // Even on failure the buffer holds a terminated beginning: 8 places take 7 of the 20 characters
  // and the zero.
  EXPECT_EQ(std::u16string(out), u"xxxxxxx");
  EXPECT_EQ(win::PropVariantToString(v, out, 0), win::E_INVALIDARG);
}

}  // namespace
