// The input-method indicator on an in-process session: labels, ids, icons, failures and the watcher.
#include "shell/input_method.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "files/file_icon.h"
#include "files/launcher.h"
#include "platform/win/advapi32.h"
#include "platform/win/imm32.h"
#include "platform/win/kernel32.h"
#include "platform/win/ole32.h"
#include "platform/win/win_text.h"
#include "tests/shell/app_session.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::SimSession;
using win::sim::ImeState;
using win::sim::InputMethod;

// The low 16 bits are the language: 0x0804 and 0x0409. Ids print the whole value in hex without
// leading zeros, hence "hkl:8040804" further down.
constexpr std::uint64_t kChinese = 0x08040804, kEnglish = 0x04090409;

// The icon cache lives as long as the process: every case gets GUIDs of its own.
std::string fresh_guid() {
  // The counter is raised before use, so the first GUID ends in 000000000001. With braces and
  // dashes the text is 38 characters, which fits the buffer together with its terminator.
  static std::atomic<unsigned> n{0};
  char text[40];
  std::snprintf(text, sizeof text, "{6B1D0C3A-7E42-4A19-8D5F-%012X}", ++n);
  return text;
}

// The language is cut from the layout, so 0x08040804 gives 0x0804 and the two cannot disagree. The
// empty last field means no IME file, which leaves the registry key as the source of an icon.
InputMethod text_service(std::uint64_t layout = kChinese) {
  return InputMethod{layout, fresh_guid(), fresh_guid(), static_cast<win::WORD>(layout & 0xFFFF), u""};
}

std::string tsf_id(const InputMethod& m) { return "tsf:" + m.clsid + ":" + m.profile; }

// Runs on a simulated session with one started program, whose thread is the one being asked about.
// Its members are public because the watcher test, which has a different base class, borrows
// icon_key.
class InputMethods : public SimSession {
 public:
  void SetUp() override {
    SimSession::SetUp();
    // Taken once the session is up and before any detection runs, so a COM object that detection
    // fails to release shows up as a difference in expect_clean.
    com_ = shell_test::ComBaseline{};
    auto started = win::sim::start_program(win::sim::Program{});
    ASSERT_TRUE(started) << started.error();
    program_ = *started;
  }
  void expect_clean() { com_.expect_unchanged(); }
  // The registry key of a Chinese text service's language profile, with IconFile (REG_SZ unless
  // expand) and IconIndex when given.
  static void icon_key(const InputMethod& m, const std::optional<std::u16string>& file, std::optional<win::DWORD> index,
                       bool expand = false) {
    // The path below has this language written into it, so a service of another language would get
    // a key that is never looked up. A failure here ends the helper, not the calling test.
    ASSERT_EQ(m.langid, 0x0804);
    const std::u16string key = base::utf8_to_utf16_lossy("SOFTWARE\\Microsoft\\CTF\\TIP\\" + m.clsid +
                                                         "\\LanguageProfile\\0x00000804\\" + m.profile);
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                   nullptr),
              win::ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: an empty name still writes 2 bytes. A
    // value that is not given is left as it was, so calling this again for the same service
    // overwrites IconFile but does not remove an earlier IconIndex.
    if (file)
      win::RegSetValueExW(k, u"IconFile", 0, expand ? win::REG_EXPAND_SZ : win::REG_SZ,
                          reinterpret_cast<const win::BYTE*>(file->c_str()),
                          static_cast<win::DWORD>((file->size() + 1) * 2));
    if (index)
      win::RegSetValueExW(k, u"IconIndex", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&*index), sizeof *index);
    win::RegCloseKey(k);
  }
  // A file with a picture of its own, so its icon differs from every drawn one.
  void picture_file(const std::u16string& path, std::uint8_t shade) {
    write_host(path, "x");
    // 2 x 2 pixels of 4 bytes each make the 16 bytes, all set to the same shade; different shades
    // keep two files' icons apart.
    win::sim::IconImage image{2, 2, std::vector<std::uint8_t>(16, shade), {}};
    ASSERT_TRUE(win::sim::set_file_icon(path.c_str(), image));
  }
  // Folds a failed lookup and a file without an icon into the same empty answer, so callers that
  // need a picture have to assert that they got one.
  static std::optional<std::string> icon_of(const std::string& path) {
    auto icon = files::icon_for_path(path);
    return icon ? *icon : std::nullopt;
  }
  // Takes the icon by its index in the file, as the registry's IconFile and IconIndex name it,
  // rather than by path as icon_of does.
  static std::optional<std::string> extracted(const std::string& path) {
    auto icon = files::icon_from_file_index(path, 0);
    return icon ? *icon : std::nullopt;
  }
  shell_test::ComBaseline com_;
  win::sim::StartedProgram program_;
};

TEST_F(InputMethods, TheChineseLabelAsksTheImeWindowThenTheInputContext) {
  ASSERT_TRUE(win::sim::set_input_methods({kChinese}, 0));
  constexpr win::DWORD kAlpha = win::IME_CMODE_ALPHANUMERIC, kNative = win::IME_CMODE_NATIVE;
  // The numbers an ImeState lists as timing out: the query for the open state and the query for
  // the conversion mode.
  constexpr unsigned kOpenQuery = 5, kModeQuery = 1;
  struct Case {
    const char* what;
    ImeState ime;
    const char* label;
    const char* failing = nullptr;  // a call failing once
  };
  // The state gives, in order: has an IME window, has an input context, is open, the mode, and the
  // queries that time out. Closed settles the label as EN before the mode matters. When open, a
  // mode that cannot be read counts as Chinese, so an alphanumeric window whose mode query times
  // out still gives 中. A failed open query moves on to the context, and with no context left the
  // answer is 中 as well.
  const Case cases[] = {
      {"window: open, native", {true, true, true, kNative, {}}, "中"},
      {"window: open, alphanumeric", {true, true, true, kAlpha, {}}, "EN"},
      {"window: closed, native", {true, true, false, kNative, {}}, "EN"},
      {"window: open, the mode query times out", {true, true, true, kAlpha, {kModeQuery}}, "中"},
      {"window: closed, the mode query times out", {true, true, false, kNative, {kModeQuery}}, "EN"},
      {"window hung: the context is asked", {true, true, true, kAlpha, {kOpenQuery, kModeQuery}}, "EN"},
      {"window hung, no context", {true, false, false, kAlpha, {kOpenQuery, kModeQuery}}, "中"},
      {"no window, no context", {false, false, false, kAlpha, {}}, "中"},
      {"context: closed", {false, true, false, kNative, {}}, "EN"},
      {"context: open, alphanumeric", {false, true, true, kAlpha, {}}, "EN"},
      {"context: open, native", {false, true, true, kNative, {}}, "中"},
      {"context: open, the mode unreadable", {false, true, true, kAlpha, {}}, "中", "ImmGetConversionStatus"},
      {"no window found: the context is asked", {true, true, true, kAlpha, {}}, "EN", "ImmGetDefaultIMEWnd"},
      {"no thread info: the foreground window is the target", {true, true, true, kNative, {}}, "中", "GetGUIThreadInfo"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win::sim::set_ime_state(0, c.ime));
    if (c.failing) {
      ASSERT_TRUE(win::sim::fail_next_calls(c.failing, 1, win::ERROR_INVALID_PARAMETER));
    }
    const shell::InputMethodInfo info = shell::detect_input_method(std::nullopt, false);
    EXPECT_EQ(info.label, c.label) << c.what;
    EXPECT_EQ(info.id, "hkl:8040804") << c.what;
    // Clears the failure in case this row never reached the call; otherwise it would hit a later
    // row.
    if (c.failing) {
      ASSERT_TRUE(win::sim::fail_next_calls(c.failing, 0, 0));
    }
  }
  // Any other language is English, whatever its IME says.
  ASSERT_TRUE(win::sim::set_ime_state(0, ImeState{}));
  ASSERT_TRUE(win::sim::set_input_methods({kEnglish}, 0));
  EXPECT_EQ(records::write_json(shell::detect_input_method(std::nullopt, true)),
            R"({"label":"EN","id":"hkl:4090409","icon":null})");
}

TEST_F(InputMethods, TheImeStateIsTheForegroundThreads) {
  ASSERT_TRUE(win::sim::set_input_methods({kChinese}, 0));
  // Closed, which would read EN. The program's own thread gets the default, open state, so 中
  // proves that its state was used.
  ASSERT_TRUE(win::sim::set_ime_state(0, ImeState{false, true, false, 1, {}}));
  ASSERT_TRUE(win::sim::set_ime_state(program_.tid, ImeState{}));
  EXPECT_EQ(shell::detect_input_method(std::nullopt, false).label, "中");
  // Its IME window is the thread's own, and keeps no program alive.
  win::HWND ime = win::ImmGetDefaultIMEWnd(program_.hwnd);
  ASSERT_NE(ime, nullptr);
  EXPECT_EQ(win::GetWindowThreadProcessId(ime, nullptr), program_.tid);
  // Asking again returns the same window, not a new one for each query.
  EXPECT_EQ(win::ImmGetDefaultIMEWnd(program_.hwnd), ime);
}

TEST_F(InputMethods, TheIdNamesTheActiveTextServiceFromEitherSource) {
  const InputMethod first = text_service(), second = text_service(0x04040404);
  // The second service is the active one, so code that simply took the first installed would
  // return the wrong id. The third entry is a plain layout without GUIDs.
  ASSERT_TRUE(win::sim::install_input_methods({first, second, {kEnglish, "", "", 0, u""}}, 1));
  struct Case {
    std::vector<const char*> failing;
    std::string id;
  };
  const std::string hkl = "hkl:4040404";
  // The active profile and the language bar are two separate sources for the same id. While one
  // works, the text service is still named; once GetActiveProfile fails together with a step of
  // the language bar path, the layout's own id is the fallback.
  const Case cases[] = {
      {{}, tsf_id(second)},
      {{"msctf.create_profile_mgr"}, tsf_id(second)},
      {{"msctf.GetActiveProfile"}, tsf_id(second)},  // the language bar skips the inactive first one
      {{"msctf.GetActiveProfile", "msctf.create_lang_bar_mgr"}, hkl},
      {{"msctf.GetActiveProfile", "msctf.GetInputProcessorProfiles"}, hkl},
      {{"msctf.GetActiveProfile", "msctf.EnumInputProcessorInfo"}, hkl},
      {{"msctf.GetActiveProfile", "msctf.EnumGUID.Next"}, hkl},
      {{"msctf.create_profile_mgr", "msctf.GetActiveLanguageProfile"}, tsf_id(second)},  // the next one is asked
  };
  for (const Case& c : cases) {
    std::string what;
    for (const char* op : c.failing) {
      // Each listed call fails once, all armed before the single detection, so a row can break
      // both sources in the same run.
      ASSERT_TRUE(win::sim::fail_next_calls(op, 1, 0x80004005u));
      what += std::string(op) + " ";
    }
    EXPECT_EQ(shell::detect_input_method(std::nullopt, false).id, c.id) << what;
    for (const char* op : c.failing) ASSERT_TRUE(win::sim::fail_next_calls(op, 0, 0));
    // Checked after every row, because a path that gives up halfway must still release what it had
    // obtained.
    expect_clean();
  }
  // A text service without a language profile GUID does not count.
  InputMethod no_profile = text_service();
  no_profile.profile = "{00000000-0000-0000-0000-000000000000}";
  ASSERT_TRUE(win::sim::install_input_methods({no_profile}, 0));
  EXPECT_EQ(shell::detect_input_method(std::nullopt, false).id, "hkl:8040804");
  expect_clean();
}

TEST_F(InputMethods, ATextServiceIconComesFromItsRegistryKeyOncePerId) {
  picture_file(u"C:\\Program Files\\Ime\\chinese.dll", 0x40);
  const std::string file = "C:\\Program Files\\Ime\\chinese.dll";
  const std::optional<std::string> picture = extracted(file);
  // Without a real picture the found rows would compare empty with empty and pass for nothing.
  ASSERT_TRUE(picture);
  // Needed by the expandable row, where %ImeTestHome% has to turn into this folder before the file
  // can be opened.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"ImeTestHome", u"C:\\Program Files\\Ime"));
  struct Case {
    const char* what;
    std::optional<std::u16string> icon_file;
    std::optional<win::DWORD> index;
    bool expand;
    bool found;
  };
  const Case cases[] = {
      {"file and index 0", u"C:\\Program Files\\Ime\\chinese.dll", 0, false, true},
      {"file without index: index 0", u"C:\\Program Files\\Ime\\chinese.dll", std::nullopt, false, true},
      {"an expandable file name", u"%ImeTestHome%\\chinese.dll", 0, true, true},
      {"no IconFile", std::nullopt, 0, false, false},
      {"an empty IconFile", u"", 0, false, false},
      {"a file without that icon", u"C:\\Program Files\\Ime\\missing.dll", 0, false, false},
  };
  for (const Case& c : cases) {
    // A new service for each row gives a new id, so an icon remembered from an earlier row cannot
    // answer for this one.
    const InputMethod m = text_service();
    ASSERT_TRUE(win::sim::install_input_methods({m}, 0));
    icon_key(m, c.icon_file, c.index, c.expand);
    const shell::InputMethodInfo info = shell::detect_input_method(std::nullopt, true);
    EXPECT_EQ(info.id, tsf_id(m)) << c.what;
    EXPECT_EQ(info.icon, c.found ? picture : std::nullopt) << c.what;
    // Passing the id just returned as the previous one suppresses the icon, even in rows where a
    // picture exists.
    EXPECT_EQ(shell::detect_input_method(info.id, true).icon, std::nullopt) << c.what << ": the id did not change";
    // The answer is remembered for the id, a missing icon too.
    icon_key(m, u"C:\\Program Files\\Ime\\chinese.dll", 0);
    // The key now names a good file in every row. Rows that found nothing before must still answer
    // empty, which shows that the miss itself was remembered and the registry was not read again.
    // This call takes no previous id, so an empty icon here cannot come from an unchanged id.
    EXPECT_EQ(shell::describe_input_method(program_.tid, reinterpret_cast<win::HKL>(kChinese), true).icon,
              c.found ? picture : std::nullopt)
        << c.what;
  }
  expect_clean();
}

TEST_F(InputMethods, AKeyboardLayoutIconIsItsImeFilesFromTheSystemFolder) {
  const std::string system32 = win::text::join_path(files::windows_directory(), "System32");
  picture_file(base::utf8_to_utf16_lossy(system32 + "\\layout.ime"), 0x80);
  picture_file(u"C:\\Ime\\absolute.ime", 0xC0);
  const std::optional<std::string> in_system = icon_of(system32 + "\\layout.ime");
  ASSERT_TRUE(in_system);
  // Guards the rows below: if a path that was given no picture had the same icon, a lookup in the
  // wrong folder would go unnoticed.
  ASSERT_NE(in_system, icon_of("C:\\Ime\\layout.ime")) << "the fixture's picture is its own";
  struct Case {
    std::uint64_t layout;
    std::u16string ime_file;
    std::optional<std::string> icon;
    const char* failing = nullptr;
  };
  // A bare file name is looked up in System32, while an absolute path is used as it stands. An
  // empty name and a failed name query both end without an icon. The layouts differ from row to
  // row, so their ids do too and no row can reuse another's remembered icon.
  const Case cases[] = {
      {0xE0010804, u"layout.ime", in_system},
      {0xE0020804, u"C:\\Ime\\absolute.ime", icon_of("C:\\Ime\\absolute.ime")},
      {0xE0030804, u"", std::nullopt},
      {0xE0040804, u"layout.ime", std::nullopt, "ImmGetIMEFileNameW"},
  };
  for (const Case& c : cases) {
    // Empty GUIDs make this a plain keyboard layout, so the id falls back to the layout value.
    ASSERT_TRUE(win::sim::install_input_methods({{c.layout, "", "", 0, c.ime_file}}, 0));
    if (c.failing) {
      ASSERT_TRUE(win::sim::fail_next_calls(c.failing, 1, win::ERROR_INVALID_PARAMETER));
    }
    const shell::InputMethodInfo info = shell::detect_input_method(std::nullopt, true);
    EXPECT_EQ(info.id, shell::input_method_id(c.layout));
    EXPECT_EQ(info.icon, c.icon) << info.id;
    if (c.failing) {
      ASSERT_TRUE(win::sim::fail_next_calls(c.failing, 0, 0));
    }
  }
}

// Uses the running app instead of the plain session, because the watcher reports through events
// sent by the app.
class InputMethodWatcher : public shell_test::AppSession {};

TEST_F(InputMethodWatcher, TheFirstRoundEmitsWithTheIconAndALabelChangeWithout) {
  auto program = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(program) << program.error();
  const InputMethod m = text_service();
  ASSERT_TRUE(win::sim::install_input_methods({m}, 0));
  const char16_t* file = u"C:\\Program Files\\Ime\\watched.dll";
  auto host = win::sim::host_path(file);
  ASSERT_TRUE(host);
  // The folder must exist before the stream can create the file. The stream is a temporary, so the
  // file is written and closed by the end of its statement.
  std::filesystem::create_directories(std::filesystem::path(*host).parent_path());
  std::ofstream(*host) << "x";
  ASSERT_TRUE(win::sim::set_file_icon(file, win::sim::IconImage{2, 2, std::vector<std::uint8_t>(16, 0x20), {}}));
  // No IconIndex is written, so the watcher has to assume index 0, the same one the expected
  // picture is taken from below.
  InputMethods::icon_key(m, file, std::nullopt);
  const auto icon = files::icon_from_file_index("C:\\Program Files\\Ime\\watched.dll", 0);
  ASSERT_TRUE(icon && *icon);
  // Waits block until the test moves time, so the watcher runs one round and then stands still.
  // That makes the number of rounds, and so of events, predictable.
  const base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  ASSERT_TRUE(shell::start_input_method_monitor(app, clock));
  // Keeps the input-method events among all those sent and cuts off the name up to the first
  // space, leaving the JSON payload.
  auto announced = [&] {
    std::vector<std::string> out;
    for (const std::string& e : sent_events())
      if (e.starts_with("system-input-method-changed ")) out.push_back(e.substr(e.find(' ') + 1));
    return out;
  };
  // Gives up after 1000 yields, so a missing event fails the assertion instead of hanging the
  // test.
  auto wait_for_count = [&](std::size_t n) {
    for (int i = 0; i < 1000 && announced().size() < n; ++i) std::this_thread::yield();
    return announced().size() >= n;
  };
  const std::string id = tsf_id(m);
  // The first wait beginning means that the first round is over.
  clock.wait_for_waits_begun(1);
  ASSERT_TRUE(wait_for_count(1));
  const std::string first = R"({"label":"中","id":")" + id + R"(","icon":")" + **icon + R"("})";
  EXPECT_EQ(announced()[0], first);

  // Rounds without a change emit nothing; a label-only change emits with a null icon.
  clock.advance(std::chrono::milliseconds(200));
  // The quiet round has to finish before the IME state changes, or it could pick up the change
  // itself. The watcher is then back in its wait, and the next 200 ms start the round that sees
  // the new mode.
  clock.wait_for_waits_begun(2);
  ASSERT_TRUE(win::sim::set_ime_state(0, ImeState{true, true, true, win::IME_CMODE_ALPHANUMERIC, {}}));
  clock.advance(std::chrono::milliseconds(200));
  clock.wait_for_waits_begun(3);
  ASSERT_TRUE(wait_for_count(2));
  // Compares the whole list: an event from the quiet round would appear as an extra entry between
  // the two.
  EXPECT_EQ(announced(), (std::vector<std::string>{first,
                                                   R"({"label":"EN","id":")" + id + R"(","icon":null})"}));

  std::atomic<bool> stopped{false};
  // The stop runs on a thread of its own because the watcher may be blocked in a wait that ends
  // only when the clock moves. This thread keeps advancing the clock until the stop has returned;
  // calling the stop here directly could block with nobody left to move time.
  std::thread stopper([&] {
    shell::stop_input_method_monitor();
    stopped = true;
  });
  while (!stopped) {
    clock.advance(std::chrono::milliseconds(200));
    std::this_thread::yield();
  }
  stopper.join();
}

}  // namespace
