// The running applications on a simulated session: which windows count, how they group, their icons
// and badges, the list's order and flags, and the actions on them.
#include <gtest/gtest.h>

#include "dock/running_apps_actions.h"
#include "dock/running_apps_identity.h"
#include "files/icon_cache.h"
#include "files/path_key.h"
#include "platform/win/kernel32.h"
#include "tests/dock/running_apps_session.h"

namespace dock_test {
namespace {

using Strings = std::vector<std::string>;
using dock::RunningApp;

class RunningApps : public RunningAppsSession {};

// Apart from the windows expected below, each window breaks one rule. The tool window style
// outweighs WS_EX_APPWINDOW, and a cloaked window is left out although it is visible. The two
// system hosts are left out by their image names, whatever the letter case.
TEST_F(RunningApps, TheFilterKeepsApplicationWindowsOnly) {
  const auto prog = start("C:\\Apps\\Main\\main.exe", "Main");
  open(prog.pid, "", 0);                                          // untitled, not an app window
  open(prog.pid, "", win::WS_EX_APPWINDOW);                       // untitled app window: listed
  open(prog.pid, "Dialog", 0, prog.hwnd);                         // owned: needs APPWINDOW
  open(prog.pid, "Owned app window", win::WS_EX_APPWINDOW, prog.hwnd);
  open(prog.pid, "Tool", win::WS_EX_TOOLWINDOW | win::WS_EX_APPWINDOW);
  open(prog.pid, "No activate", win::WS_EX_NOACTIVATE);
  open(prog.pid, "Hidden", win::WS_EX_APPWINDOW, nullptr, win::WS_OVERLAPPEDWINDOW);
  ASSERT_TRUE(win::sim::set_cloaked(open(prog.pid, "Cloaked"), true));
  start("C:\\Windows\\SystemApps\\SearchHost.EXE", "Search");
  start("C:\\Windows\\StartMenuExperienceHost.exe", "Start");
  const Strings listed = titles(dock::snapshot_top_level_windows());
  // Compared as a set, because the z-order is not the subject here.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"Main", "", "Owned app window"}));
}

// The program's own windows are kept out of the snapshot until the main window's handle is
// recorded, and building the list is what records it.
TEST_F(RunningApps, OwnWindowsOnlyMainAndOnlyOnceRecorded) {
  const win::HWND main = hwnd("main");
  ASSERT_TRUE(main);
  // Hidden windows don't count, so the main window is shown first; otherwise its absence below
  // would have a second cause.
  ASSERT_TRUE(ui_status([](const appshell::AppHandle& a) { return appshell::show(*appshell::get_window(a, "main")); }));
  win::SetWindowTextW(main, u"Desktop");
  auto has_main = [&](const std::vector<dock::RunningWindowInfo>& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.hwnd == main; });
  };
  // The window is visible and titled by now, so the missing record alone keeps it out.
  EXPECT_FALSE(has_main(dock::snapshot_top_level_windows()));
  (void)apps();
  EXPECT_EQ(dock::main_window_handle().load(), main);
  EXPECT_TRUE(has_main(dock::snapshot_top_level_windows()));
}

TEST_F(RunningApps, TheOwnMainWindowIsTheOwnEntryWithTheProgramsIcon) {
  const win::HWND main = hwnd("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(ui_status([](const appshell::AppHandle& a) { return appshell::show(*appshell::get_window(a, "main")); }));
  win::SetWindowTextW(main, u"Desktop");
  // Whatever the window's own properties say, it stays the program's entry; its web view's window
  // icon (here a plain square) is not the program's.
  ASSERT_TRUE(win::sim::set_app_user_model_id(main, u"Some.Other.Id"));
  ASSERT_TRUE(win::sim::set_window_icon(main, win::ICON_BIG, {solid(32, 200)}));
  (void)apps();
  // Both sides go through the model: the fixed entry path is resolved to an identity, and the list
  // must hold an application with that same identity.
  const std::optional<std::string> entry = dock::resolve_running_app_identity(dock::kOwnEntryPath);
  ASSERT_TRUE(entry);
  const std::vector<RunningApp> list = apps();
  auto own = std::find_if(list.begin(), list.end(), [&](const RunningApp& a) { return a.identity == *entry; });
  ASSERT_NE(own, list.end()) << "the dock's own entry finds the main window";
  ASSERT_EQ(own->windows.size(), 1u);
  EXPECT_EQ(own->windows[0].title, "Desktop");
  const files::IconOutcome program_icon = files::cached_file_icon_data_url(app(), *dock::own_executable_path());
  // There are two layers, the outcome of the lookup and the optional icon inside it. Both are
  // checked before the double dereference below.
  ASSERT_TRUE(program_icon && *program_icon);
  EXPECT_EQ(own->icon, **program_icon) << "the program's icon, as the entry shows it";
}

TEST_F(RunningApps, IdentitiesGroupAndSplitWindows) {
  // Two ids on one executable split it; its windows without an id stay under the executable.
  const auto host = start("C:\\Apps\\Host\\host.exe", "Host plain");
  const win::HWND a = open(host.pid, "App A");
  const win::HWND b = open(host.pid, "App B");
  ASSERT_TRUE(win::sim::set_app_user_model_id(a, u"Vendor.A"));
  ASSERT_TRUE(win::sim::set_app_user_model_id(b, u"Vendor.B"));
  // A known-folder GUID id with the relative path of its own executable merges with it.
  const auto tool = start("C:\\Program Files\\Tool\\tool.exe", "Tool 1");
  const win::HWND tool2 = open(tool.pid, "Tool 2");
  // The GUID stands for the folder C:\Program Files, so the id spells out the path of tool.exe. It
  // is turned into the executable's key, which puts both Tool windows in one group.
  ASSERT_TRUE(win::sim::set_app_user_model_id(tool2, u"{905E63B6-C1BF-494E-B29C-65B732D3D21A}\\Tool\\tool.exe"));
  // No readable image: the process id.
  const auto hidden = start("C:\\Apps\\Secret\\secret.exe", "Secret");
  // Without an image path there is neither an executable nor an id to build a key from, so the
  // process id is used.
  ASSERT_TRUE(win::sim::set_image_unreadable(hidden.pid, true));

  std::map<std::string, std::set<std::string>> groups;
  // Titles are gathered by identity, so the comparison shows the grouping whatever the z-order.
  for (const auto& x : dock::snapshot_top_level_windows()) groups[x.identity].insert(x.title);
  EXPECT_EQ(groups, (std::map<std::string, std::set<std::string>>{
                        {"appid:vendor.a", {"App A"}},
                        {"appid:vendor.b", {"App B"}},
                        {"exe:c:\\apps\\host\\host.exe", {"Host plain"}},
                        {"exe:c:\\program files\\tool\\tool.exe", {"Tool 1", "Tool 2"}},
                        {"pid:" + std::to_string(hidden.pid), {"Secret"}},
                    }));
}

TEST_F(RunningApps, LaunchPathsResolveToTheirRunningApplication) {
  const auto app = start("C:\\Program Files\\Vendor\\bin\\App.exe", "App");
  const auto other = start("C:\\Program Files\\Other\\other.exe", "Other");
  // These files exist but don't run. Each launch path has to be tied to a running program or stand
  // for itself.
  write("C:\\Program Files\\Vendor\\AppLauncher.exe");
  write("C:\\Program Files\\Lone\\lonelauncher.exe");
  write("C:\\Program Files\\Other\\other.exe");
  (void)apps();
  const std::string app_id = dock::running_app_id("exe:c:\\program files\\vendor\\bin\\app.exe");
  // The launcher's stem is "app" once its ending is removed, and App.exe runs below the same
  // Vendor folder, so the launcher belongs to it.
  EXPECT_EQ(dock::resolve_running_app_identity("C:\\Program Files\\Vendor\\AppLauncher.exe"), app_id);
  // Resolving also stored the answer under the launch path. Slashes, case and the trailing space
  // don't matter when it is looked up.
  EXPECT_EQ(dock::remembered_app_id("c:/program files/vendor/applauncher.exe "), app_id);
  EXPECT_EQ(dock::resolve_running_app_identity("C:\\Program Files\\Other\\other.exe"),
            dock::running_app_id("exe:c:\\program files\\other\\other.exe"));
  EXPECT_EQ(dock::resolve_running_app_identity("C:\\Program Files\\Lone\\lonelauncher.exe"),
            dock::running_app_id("exe:c:\\program files\\lone\\lonelauncher.exe"))
      << "nothing running shares its folder: its own key";
  // A special URI has a fixed key of its own, and its scheme is matched in any case.
  EXPECT_EQ(dock::resolve_running_app_identity("MS-SETTINGS:"), dock::running_app_id(dock::kSettingsIdentityKey));
  // A path that is neither a file nor a running program has no identity, rather than one made up
  // from its text.
  EXPECT_EQ(dock::resolve_running_app_identity("C:\\nothing\\here.txt"), std::nullopt);
  (void)app;
  (void)other;
}

// The live view is the last snapshot less the windows that have since closed. It doesn't enumerate
// again, so a program started after the snapshot can't be in it.
TEST_F(RunningApps, TheLiveViewDropsClosedWindowsAndAddsNothing) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const auto b = start("C:\\Apps\\B\\b.exe", "B");
  (void)dock::snapshot_top_level_windows();
  ASSERT_TRUE(win::sim::close_window(a.hwnd));
  const auto c = start("C:\\Apps\\C\\c.exe", "C");
  EXPECT_EQ(titles(dock::live_running_windows()), Strings{"B"});
  // A new snapshot does see C, and lists it first because it was opened last.
  EXPECT_EQ(titles(dock::snapshot_top_level_windows()), (Strings{"C", "B"}));
  (void)b;
  (void)c;
}

TEST_F(RunningApps, IconsComeFromWindowsThenClassThenFile) {
  const auto prog = start("C:\\Apps\\Paint\\paint.exe", "Paint");
  // The cache is emptied on each call; otherwise the first icon found would be returned for the
  // rest of the test.
  auto icon_of = [&] {
    dock::clear_running_icon_cache();
    const auto list = apps();
    const RunningApp* a = find(list, "paint");
    return a ? a->icon : std::nullopt;
  };
  // Finds the data URL an image should produce by giving it to another program as its big icon and
  // asking the model for that one. So the test needs no knowledge of the encoding.
  auto icon_url = [&](const win::sim::IconImage& image) {
    const auto other = start("C:\\Apps\\Probe\\probe.exe", "Probe");
    EXPECT_TRUE(win::sim::set_window_icon(other.hwnd, win::ICON_BIG, {image}));
    dock::clear_running_icon_cache();
    const auto list = apps();
    std::optional<std::string> url = find(list, "probe")->icon;
    // The probe leaves again, so that the next call finds a single program of that name.
    EXPECT_TRUE(win::sim::exit_program(other.pid, 0));
    return url;
  };
  // One colour for each source, so a matching URL tells which source was used.
  const auto big = solid(32, 10), small2 = solid(16, 20), small = solid(16, 30), cls = solid(32, 40), cls_small = solid(16, 50);
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_BIG, {big}));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_SMALL2, {small2}));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_SMALL, {small}));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::GCLP_HICON, {cls}));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::GCLP_HICONSM, {cls_small}));
  // With the five sources set, the big icon wins.
  EXPECT_EQ(icon_of(), icon_url(big));
  // A hung size counts as none: the next source answers.
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_BIG, {std::nullopt, true}));
  // The big icon's request hangs, and the lookup moves on to the next size instead of giving up.
  EXPECT_EQ(icon_of(), icon_url(small2));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_SMALL2, {std::nullopt, true}));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_SMALL, {std::nullopt, true}));
  // No window message answers any more, so the icon comes from the window class.
  EXPECT_EQ(icon_of(), icon_url(cls));
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::GCLP_HICON, {}));
  // With the class's big icon gone, its small one is next.
  EXPECT_EQ(icon_of(), icon_url(cls_small));
  // Without any window icon: the executable's file icon.
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::GCLP_HICONSM, {}));
  // The file must exist on disk for its icon to be read.
  write("C:\\Apps\\Paint\\paint.exe");
  ASSERT_TRUE(win::sim::set_file_icon(u"C:\\Apps\\Paint\\paint.exe", solid(48, 60)));
  const std::optional<std::string> file_icon = icon_of();
  ASSERT_TRUE(file_icon);
  // The URL of the file's icon isn't known here, so the test settles for there being one that
  // differs from the last window icon.
  EXPECT_NE(file_icon, icon_url(cls_small));
}

TEST_F(RunningApps, AnAbsentIconIsRememberedUntilAWindowComesOrGoes) {
  const auto prog = start("C:\\Apps\\Bare\\bare.exe", "Bare");
  // Removes the five window and class sources. No file is written for the program either, so the
  // file icon can't step in.
  for (int which : {int(win::ICON_BIG), int(win::ICON_SMALL2), int(win::ICON_SMALL), win::GCLP_HICON, win::GCLP_HICONSM})
    ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, which, {}));
  EXPECT_EQ(find(apps(), "bare")->icon, std::nullopt);
  // The window has an icon from here on, but the model doesn't ask again until the remembered
  // absence is dropped.
  ASSERT_TRUE(win::sim::set_window_icon(prog.hwnd, win::ICON_BIG, {solid(32, 70)}));
  EXPECT_EQ(find(apps(), "bare")->icon, std::nullopt) << "the absence is remembered";
  dock::running_apps_event_proc(nullptr, 0x8002, prog.hwnd, 0, 0, 0, 0);  // a show empties nothing
  EXPECT_EQ(find(apps(), "bare")->icon, std::nullopt);
  dock::running_apps_event_proc(nullptr, 0x8000, prog.hwnd, 0, 0, 0, 0);  // a create does
  // The create event emptied what was remembered, so the icon set above is read at last.
  EXPECT_NE(find(apps(), "bare")->icon, std::nullopt);
}

TEST_F(RunningApps, ApplicationsKeepTheirFirstSeenPlace) {
  // Each call builds the list, and that build updates the remembered order. The calls are
  // therefore steps of the test and not mere readings.
  auto names = [&] {
    Strings out;
    for (const RunningApp& a : apps()) out.push_back(a.name);
    return out;
  };
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const auto b = start("C:\\Apps\\B\\b.exe", "B");
  EXPECT_EQ(names(), (Strings{"b", "a"})) << "first build: the z-order";
  // Raising A changes the z-order, but the place in the list was fixed when A was first seen.
  win::SetForegroundWindow(a.hwnd);
  EXPECT_EQ(names(), (Strings{"b", "a"}));
  ASSERT_TRUE(win::sim::exit_program(b.pid, 0));
  // A build without B is what forgets B's place. Without this call its restart would go unnoticed.
  EXPECT_EQ(names(), (Strings{"a"}));
  start("C:\\Apps\\B\\b.exe", "B");
  EXPECT_EQ(names(), (Strings{"a", "b"})) << "restarted: last";
  ASSERT_TRUE(win::sim::exit_program(a.pid, 0));
  const auto none = apps();
  EXPECT_EQ(names(), (Strings{"b"}));
}

TEST_F(RunningApps, FlagsWindowsAndBadgesOfAnApplication) {
  // The title alone yields the badge: "通知" is followed by 2024, which is over 99 and becomes
  // "99+".
  const auto editor = start("C:\\Apps\\Writer\\writer.exe", "通知2024.docx - Writer");
  const win::HWND second = open(editor.pid, "Draft - Writer");
  // An owned window is listed because it carries WS_EX_APPWINDOW.
  const win::HWND dialog = open(editor.pid, "Save", win::WS_EX_APPWINDOW, editor.hwnd);
  win::SetForegroundWindow(dialog);
  std::vector<RunningApp> list = apps();
  ASSERT_EQ(list.size(), 1u);
  const RunningApp& w = list[0];
  // The id is made from the lower-case key, while executablePath further down keeps the spelling
  // of the path.
  EXPECT_EQ(w.id, dock::running_app_id("exe:c:\\apps\\writer\\writer.exe"));
  EXPECT_EQ(w.identity, w.id);
  EXPECT_EQ(w.name, "writer");
  EXPECT_EQ(w.executablePath, "C:\\Apps\\Writer\\writer.exe");
  EXPECT_TRUE(w.active) << "its dialog is in front";
  EXPECT_FALSE(w.minimized);
  EXPECT_EQ(w.notificationBadge, "99+") << "from a title, with no taskbar badge";
  ASSERT_EQ(w.windows.size(), 3u);
  // The windows come in z-order: the dialog in front, then Draft, then the editor's first window.
  EXPECT_EQ(w.windows[0].id, dock::running_window_id(dialog));
  EXPECT_TRUE(w.windows[0].active);
  // A window also counts as active when the one in front is owned by it. Draft belongs to the same
  // program but isn't in that chain, so it stays inactive.
  EXPECT_TRUE(w.windows[2].active) << "the dialog's owner";
  EXPECT_FALSE(w.windows[1].active);

  win::ShowWindow(editor.hwnd, win::SW_MINIMIZE);
  win::ShowWindow(second, win::SW_MINIMIZE);
  // Two of three are minimised. The application counts as minimised once none of its windows is
  // left open.
  EXPECT_FALSE(apps()[0].minimized);
  win::ShowWindow(dialog, win::SW_MINIMIZE);
  EXPECT_TRUE(apps()[0].minimized);
}

TEST_F(RunningApps, TaskbarBadgesAreReadAtMostOnceASecond) {
  const auto mail = start("C:\\Apps\\Mail\\mail.exe", "Inbox");
  const auto chat = start("C:\\Apps\\Chat\\chat.exe", "Chat");
  // The two buttons carry their message in different text fields, so both fields have to be read.
  // The second one asks for attention without a number.
  ASSERT_TRUE(win::sim::set_taskbar_button(mail.hwnd, {std::nullopt, std::nullopt, u"mail - 3 条新消息", u""}));
  ASSERT_TRUE(win::sim::set_taskbar_button(chat.hwnd, {std::nullopt, std::nullopt, u"", u"需要注意"}));
  // The counter of tree searches is read beforehand, so later checks compare differences and not
  // totals.
  const unsigned walks = win::sim::uia_find_all_walks();
  std::vector<RunningApp> list = apps();
  EXPECT_EQ(find(list, "mail")->notificationBadge, "3");
  EXPECT_EQ(find(list, "chat")->notificationBadge, "");
  ASSERT_TRUE(win::sim::set_taskbar_button(mail.hwnd, {std::nullopt, std::nullopt, u"", u""}));
  EXPECT_EQ(find(apps(), "mail")->notificationBadge, "3") << "within the second: the cached buttons";
  // Two lists have been built since the counter was read, but the taskbar was searched once.
  EXPECT_EQ(win::sim::uia_find_all_walks(), walks + 1);
  // Exactly one second is enough for the cached buttons to expire.
  badge_clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(find(apps(), "mail")->notificationBadge, std::nullopt);
  EXPECT_EQ(win::sim::uia_find_all_walks(), walks + 2);
  // A failing search keeps the last list and still counts as a refresh.
  ASSERT_TRUE(win::sim::set_taskbar_button(mail.hwnd, {std::nullopt, std::nullopt, u"5 unread", u""}));
  ASSERT_TRUE(win::sim::set_uia_failure("FindAll", win::E_FAIL));
  badge_clock_.advance(std::chrono::seconds(1));
  // The button says "5 unread" by now, but the search failed, so the previous result, no badge,
  // still stands.
  EXPECT_EQ(find(apps(), "mail")->notificationBadge, std::nullopt);
  // The chat's badge comes from the kept list too; a failure must not clear it.
  EXPECT_EQ(find(apps(), "chat")->notificationBadge, "");
  // Takes the injected failure back.
  ASSERT_TRUE(win::sim::set_uia_failure("", 0));
}

// ---- actions ----

class RunningAppActions : public RunningAppsSession {
 protected:
  // Builds the key as the model does, from the canonical path, so a test can name an application
  // by its executable.
  std::string id_of(const std::string& exe) { return dock::running_app_id("exe:" + files::canonicalize_display_path(exe)); }
  // Compares root owners, so a dialog in front counts for the window that owns it.
  bool front(win::HWND h) { return dock::same_root_owner(win::GetForegroundWindow(), h); }
};

TEST_F(RunningAppActions, ToggleMinimisesTheFrontApplicationAndRestoresIt) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const auto b = start("C:\\Apps\\B\\b.exe", "B");
  (void)apps();
  const std::string id = id_of("C:\\Apps\\B\\b.exe");
  // B was started last and is in front, so the first toggle minimises it.
  ASSERT_TRUE(ui_status([&](const appshell::AppHandle& h) { return dock::toggle_running_app(h, id); }));
  EXPECT_TRUE(win::IsIconic(b.hwnd));
  // It is now minimised and no longer in front, so the same call restores and focuses it.
  ASSERT_TRUE(ui_status([&](const appshell::AppHandle& h) { return dock::toggle_running_app(h, id); }));
  EXPECT_FALSE(win::IsIconic(b.hwnd));
  EXPECT_TRUE(front(b.hwnd));
  // Not in front: focused, not minimised.
  ASSERT_TRUE(ui_status([&](const appshell::AppHandle& h) { return dock::toggle_running_app(h, id_of("C:\\Apps\\A\\a.exe")); }));
  EXPECT_TRUE(front(a.hwnd));
  EXPECT_FALSE(win::IsIconic(a.hwnd));
}

// The same shortcut is opened four times: it starts the program, focuses it, minimises it and
// restores it. Process starts are counted to show that only the first call launches anything.
TEST_F(RunningAppActions, OpenOrFocusStartsThenFindsThenMinimises) {
  const std::string exe = "C:\\Apps\\Tool\\tool.exe";
  fs::create_directories(host(exe).parent_path());
  // The program really gets launched, so the file has to be something the test host can run.
  fs::copy_file("/bin/true", host(exe), fs::copy_options::overwrite_existing);
  win::sim::Shortcut link;
  link.target = w(exe);
  fs::create_directories(host("C:\\Users\\user\\Desktop").string());
  ASSERT_TRUE(win::sim::write_shortcut(u"C:\\Users\\user\\Desktop\\Tool.lnk", link));
  const std::string lnk = "C:\\Users\\user\\Desktop\\Tool.lnk";
  // The count is taken before the call, because other starts may already be on record.
  const std::size_t starts = win::sim::process_starts().size();
  ASSERT_TRUE(dock::open_or_focus_app(app(), lnk, exe, true));
  ASSERT_GT(win::sim::process_starts().size(), starts);
  EXPECT_EQ(base::utf16_to_utf8_lossy(win::sim::process_starts().back().image_path), exe) << "nothing ran: started";

  const auto other = start("C:\\Apps\\Other\\other.exe", "Other");
  // Gives the model a window of the same executable; the launched copy opens none.
  const auto tool = start(exe, "Tool");
  // Another program is put in front, so the next call has to focus the tool and not minimise it.
  win::SetForegroundWindow(other.hwnd);
  (void)dock::snapshot_top_level_windows();
  const std::size_t before = win::sim::process_starts().size();
  ASSERT_TRUE(dock::open_or_focus_app(app(), lnk, exe, true));
  EXPECT_TRUE(front(tool.hwnd)) << "found by its target";
  // Being found by its target also ties the shortcut's path to the application.
  EXPECT_EQ(dock::remembered_app_id(lnk), id_of(exe));
  // No target is passed now, so the match comes from what was remembered for the shortcut.
  ASSERT_TRUE(dock::open_or_focus_app(app(), lnk, std::nullopt, true));
  EXPECT_TRUE(win::IsIconic(tool.hwnd)) << "remembered, in front: minimised";
  ASSERT_TRUE(dock::open_or_focus_app(app(), lnk, std::nullopt, true));
  EXPECT_FALSE(win::IsIconic(tool.hwnd));
  EXPECT_TRUE(front(tool.hwnd));
  EXPECT_EQ(win::sim::process_starts().size(), before) << "no second instance";
}

TEST_F(RunningAppActions, TheOwnEntryTogglesTheDesktopSurface) {
  // Empties the events raised so far, so that the first one read below comes from this call.
  take_events();
  // The address is in upper case: the own entry is recognised whatever its case.
  ASSERT_TRUE(dock::open_or_focus_app(app(), "ORVELANE://MAIN", std::nullopt, true));
  const Strings events = take_events();
  ASSERT_FALSE(events.empty());
  // Only the start is compared, because the event's payload follows its name.
  EXPECT_TRUE(events.front().starts_with(dock::kShowPrepareEvent)) << events.front();
}

// The own-executable test looks at `targetPath` (or a special URI's executable), not at `path`.
TEST_F(RunningAppActions, AShortcutToTheProgramItselfTogglesTheDesktopSurface) {
  const std::optional<std::string> own = dock::own_executable_path();
  ASSERT_TRUE(own);
  take_events();
  const std::size_t starts = win::sim::process_starts().size();
  // The target is the running test program itself. It is recognised before any launch, so the
  // desktop surface toggles and no second copy is started.
  ASSERT_TRUE(dock::open_or_focus_app(app(), "C:\\Users\\user\\Desktop\\Orvelane.lnk", *own, true));
  const Strings events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().starts_with(dock::kShowPrepareEvent)) << events.front();
  EXPECT_EQ(win::sim::process_starts().size(), starts) << "nothing started";
}

TEST_F(RunningAppActions, FailureTexts) {
  const auto gone = start("C:\\Apps\\Gone\\gone.exe", "Gone");
  (void)apps();
  // Both ids are taken while the program runs, so they are well formed and were valid once; what
  // fails is the window behind them.
  const std::string id = id_of("C:\\Apps\\Gone\\gone.exe");
  const std::string window = dock::running_window_id(gone.hwnd);
  ASSERT_TRUE(win::sim::exit_program(gone.pid, 0));
  const auto stubborn = start("C:\\Apps\\Stubborn\\stubborn.exe", "Stubborn");
  ASSERT_TRUE(win::sim::set_close_ignored(stubborn.pid, true));
  (void)apps();
  // The calls run while the array is filled, in the order written, and the loop below just
  // compares their results.
  struct Case {
    const char* what;
    base::Status got;
    std::string text;
  } cases[] = {
      {"toggle", ui_status([&](const appshell::AppHandle& h) { return dock::toggle_running_app(h, id); }),
       dock::kRunningAppGone},
      {"close", dock::close_running_app(id), dock::kRunningAppGone},
      {"activate", dock::activate_running_window(window), dock::kRunningWindowGone},
      {"launch", dock::open_or_focus_app(app(), "C:\\Missing\\nothing.txt", std::nullopt, true),
       "启动失败: ShellExecuteW 返回 2"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.text) << c.what;
  }
  // A close is only asked for: a program that ignores it keeps its window, and the post counts.
  ASSERT_TRUE(dock::close_running_app(id_of("C:\\Apps\\Stubborn\\stubborn.exe")));
  EXPECT_TRUE(win::IsWindow(stubborn.hwnd));
  // With no windows nothing is posted, and the count returned is 0.
  EXPECT_EQ(dock::post_close_to_windows({}), 0u);
}

// Both programs start after the list was built, so the window isn't in the last snapshot and the
// lookup has to take a new one.
TEST_F(RunningAppActions, WindowsAreFoundByIdInAnyCaseAndThroughAFreshSnapshot) {
  (void)apps();
  const auto late = start("C:\\Apps\\Late\\late.exe", "Late");
  // Started second, so that Late isn't already in front when it is activated.
  const auto other = start("C:\\Apps\\Other\\other.exe", "Other");
  win::ShowWindow(late.hwnd, win::SW_MINIMIZE);
  // The id is matched as a number and not letter by letter, so upper case finds the same window.
  std::string upper = dock::running_window_id(late.hwnd);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(dock::activate_running_window(upper));
  EXPECT_FALSE(win::IsIconic(late.hwnd)) << "restored first";
  EXPECT_TRUE(front(late.hwnd));
  (void)other;
}

}  // namespace
}  // namespace dock_test
