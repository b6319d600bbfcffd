// Opening and activating targets: the launch decision table, packaged applications, shortcuts, URI
// executables, focusing windows, process image paths and the LaunchError texts.
#include "files/launcher.h"

#include <set>

#include "files/errors.h"
#include "platform/win/user32.h"
#include "tests/files/session_fixture.h"

namespace {

using win::text::narrow;

// Runs the launch functions against simulated programs, shortcuts and packaged applications, and
// checks which route each one took: a direct process start, the shell, or the activation manager.
// The simulator's logs only grow, so the fixture remembers how far it has read and reports what is
// new. Tests therefore call started() once after their setup to discard its records, and again
// after each action to compare.
class Launcher : public files_test::SessionTest {
 protected:
  // What happened since the last look: "start <image> in <folder>" for a process the program started
  // itself, "shell <verb> <file>" for the shell, "app <id>" for a packaged application.
  std::vector<std::string> started() {
    std::vector<std::string> out;
    auto shell = win::sim::shell_executions();
    auto apps = win::sim::packaged_app_starts();
    auto processes = win::sim::process_starts();
    // Built from the whole logs and not just their new part, so a process is recognised by its pid
    // whenever its shell or activation record was made.
    std::set<win::DWORD> by_others;  // processes the shell or the activation manager started
    for (const auto& e : shell) by_others.insert(e.pid);
    for (const auto& a : apps) by_others.insert(a.pid);
    // Lines come out grouped, direct starts first, then shell, then applications, so the order
    // between groups says nothing about time.
    for (std::size_t i = seen_processes_; i < processes.size(); ++i)
      if (!by_others.count(processes[i].pid))
        out.push_back("start " + narrow(processes[i].image_path) + " in " + narrow(processes[i].current_directory));
    for (std::size_t i = seen_shell_; i < shell.size(); ++i)
      out.push_back("shell " + narrow(shell[i].verb) + " " + narrow(shell[i].file));
    for (std::size_t i = seen_apps_; i < apps.size(); ++i) out.push_back("app " + narrow(apps[i].app_user_model_id));
    // Moving the marks forward makes each call consume what it returns; a second call with nothing
    // in between gives an empty list.
    seen_processes_ = processes.size();
    seen_shell_ = shell.size();
    seen_apps_ = apps.size();
    return out;
  }
  using Lines = std::vector<std::string>;

 private:
  std::size_t seen_processes_ = 0, seen_shell_ = 0, seen_apps_ = 0;
};

// The prefix matches in any case and must be followed by a separator, so "AppsFolderX" is refused.
// From "SHELL:APPSFOLDER/  Some.App!Main  " the prefix and one slash go, then trimming leaves
// "Some.App!Main". A blank rest gives no id.
TEST(AppsFolderId, IsTheTrimmedRestAfterThePrefixAndOneSeparator) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"shell:AppsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App",
       "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"},
      {"SHELL:APPSFOLDER/  Some.App!Main  ", "Some.App!Main"},
      {"shell:AppsFolder", std::nullopt},
      {"shell:AppsFolder\\   ", std::nullopt},
      {"shell:AppsFolderX\\id", std::nullopt},
      {"shell:AppsFolde", std::nullopt},
      {"C:\\shell:AppsFolder\\x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(files::parse_apps_folder_id(c.text), c.id) << c.text;
}

TEST(LaunchError, Texts) {
  EXPECT_EQ(files::launch_io_error("拒绝访问。 (os error 5)"), "启动失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(files::launch_shell_error(2), "启动失败: ShellExecuteW 返回 2");
  // A files error nests inside the launch text, giving two prefixes in a row.
  EXPECT_EQ(files::launch_io_error(files::path_not_found("C:\\x")), "启动失败: 路径不存在: C:\\x");
}

TEST_F(Launcher, PackagedApplicationsGoToTheActivationManagerEverythingElseToTheShell) {
  ASSERT_TRUE(win::sim::register_packaged_app(u"Contoso.Notes_abc!App", u"Notes"));
  ASSERT_TRUE(files::open_target("shell:AppsFolder\\Contoso.Notes_abc!App"));
  // The prefix in capitals with a forward slash must reach the same application.
  ASSERT_TRUE(files::open_target("SHELL:APPSFOLDER/Contoso.Notes_abc!App"));
  EXPECT_EQ(started(), (Lines{"app Contoso.Notes_abc!App", "app Contoso.Notes_abc!App"}));
  EXPECT_TRUE(win::IsWindow(win::GetForegroundWindow())) << "the started application took the foreground";
  base::Status unknown = files::open_target("shell:AppsFolder\\Nobody.Here!App");
  ASSERT_FALSE(unknown);
  // 0x80070002 is the HRESULT form of Windows error 2, file not found.
  EXPECT_EQ(unknown.error(), "Windows 操作失败: 系统找不到指定的文件。 (0x80070002)");
  // A blank id is no packaged application, so the text goes to the shell unchanged, spaces
  // included.
  ASSERT_TRUE(files::open_target("shell:AppsFolder\\  "));
  ASSERT_TRUE(files::open_target("https://example.com/"));
  // Only these two lines are new: the unknown application above failed without falling back to the
  // shell.
  EXPECT_EQ(started(), (Lines{"shell open shell:AppsFolder\\  ", "shell open https://example.com/"}));
  base::Status missing = files::open_target("C:\\nothing.txt");
  EXPECT_EQ(missing.error(), "启动失败: ShellExecuteW 返回 2");
  EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), 0u) << "every apartment closed again";
}

TEST_F(Launcher, TheLaunchDecisionTable) {
  // Both programs must exist in the session, since a missing executable is left to the shell.
  install_program("C:\\Apps\\Tool\\tool.exe");
  install_program("C:\\Apps\\Other\\other.exe");
  // A folder with an executable's name must be opened by the shell and not started.
  mkdir("C:\\Apps\\Folder.exe");
  shortcut(desktop + "\\Tool.lnk", "C:\\Apps\\Tool\\tool.exe");
  shortcut(desktop + "\\WithArgs.lnk", "C:\\Apps\\Tool\\tool.exe", "--profile x");
  shortcut(desktop + "\\Doc.lnk", "C:\\Docs\\a.txt");
  // Discards anything the setup recorded, so that the first case sees only its own launch.
  started();
  // A caller's target wins over the link's own if it is an executable: Tool.lnk with other.exe
  // starts other.exe. With a.txt as target, the link's own tool.exe is started. WithArgs.lnk goes
  // to the shell as a link, because starting other.exe directly would lose "--profile x". TOOL.EXE
  // is reported as tool.exe, the spelling on disk.
  struct Case {
    const char* path;
    std::optional<std::string> target;
    Lines expected;
  } cases[] = {
      {"C:\\Apps\\Tool\\tool.exe", std::nullopt, {"start C:\\Apps\\Tool\\tool.exe in C:\\Apps\\Tool"}},
      {"C:\\Apps\\Tool\\TOOL.EXE", std::nullopt, {"start C:\\Apps\\Tool\\tool.exe in C:\\Apps\\Tool"}},
      {"C:\\Apps\\Folder.exe", std::nullopt, {"shell open C:\\Apps\\Folder.exe"}},
      {"C:\\Users\\user\\Desktop\\Tool.lnk", "C:\\Apps\\Other\\other.exe",
       {"start C:\\Apps\\Other\\other.exe in C:\\Apps\\Other"}},
      {"C:\\Users\\user\\Desktop\\Tool.lnk", std::nullopt, {"start C:\\Apps\\Tool\\tool.exe in C:\\Apps\\Tool"}},
      {"C:\\Users\\user\\Desktop\\Tool.lnk", "C:\\Docs\\a.txt", {"start C:\\Apps\\Tool\\tool.exe in C:\\Apps\\Tool"}},
      {"C:\\Users\\user\\Desktop\\WithArgs.lnk", "C:\\Apps\\Other\\other.exe",
       {"shell open C:\\Users\\user\\Desktop\\WithArgs.lnk"}},
      {"C:\\Users\\user\\Desktop\\Doc.lnk", std::nullopt, {"shell open C:\\Users\\user\\Desktop\\Doc.lnk"}},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> target;
    if (c.target) target = *c.target;
    base::Status s = files::launch_app(c.path, target);
    EXPECT_TRUE(s) << c.path << ": " << (s ? "" : s.error());
    // Comparing the whole list also proves that nothing else was started.
    EXPECT_EQ(started(), c.expected) << c.path;
  }
}

TEST_F(Launcher, AFailedDirectStartFallsBackToTheShellButNotForAnotherInstance) {
  write("C:\\Apps\\Broken\\broken.exe", "not a program");  // no execute permission: the start is refused
  ::chmod(host("C:\\Apps\\Broken\\broken.exe").c_str(), 0644);
  started();
  // Success here means that the shell accepted the file after the direct start was refused.
  EXPECT_TRUE(files::launch_app("C:\\Apps\\Broken\\broken.exe", std::nullopt));
  EXPECT_EQ(started(), Lines{"shell open C:\\Apps\\Broken\\broken.exe"});
  // Another instance of an existing executable has no such fallback: the refusal itself is
  // returned, and the empty list below shows that the shell was not asked.
  base::Status again = files::open_additional_instance("C:\\Apps\\Broken\\broken.exe", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "启动失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(started(), Lines{});
}

TEST_F(Launcher, AnotherInstanceStartsTheTargetOrTheUrisExecutable) {
  install_program("C:\\Apps\\Tool\\tool.exe");
  install_program("C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe");
  started();
  // With an executable target the first argument plays no part.
  EXPECT_TRUE(files::open_additional_instance("ignored", "C:\\Apps\\Tool\\TOOL.EXE"));
  EXPECT_EQ(started(), Lines{"start C:\\Apps\\Tool\\tool.exe in C:\\Apps\\Tool"});
  // A text file is no executable target, so the program behind the URI is looked up and started
  // instead.
  EXPECT_TRUE(files::open_additional_instance("ms-settings:", "C:\\Apps\\Tool\\readme.txt"));
  EXPECT_EQ(started(),
            Lines{"start C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe in C:\\Windows\\ImmersiveControlPanel"});
  // No executable is known for this address, so the shell opens it.
  EXPECT_TRUE(files::open_additional_instance("https://example.com", std::nullopt));
  EXPECT_EQ(started(), Lines{"shell open https://example.com"});
  EXPECT_EQ(files::open_additional_instance("C:\\Apps\\missing.exe", std::nullopt).error(),
            "启动失败: ShellExecuteW 返回 2")
      << "a missing executable goes to the shell, which reports it";
}

TEST_F(Launcher, UriExecutables) {
  install_program("C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe");
  install_program("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  shortcut("C:\\Links\\Editor.lnk", "C:\\Gone\\EDITOR.EXE");
  shortcut("C:\\Links\\Doc.lnk", "C:\\Docs\\a.txt");
  // Surrounding spaces and case are ignored.
  EXPECT_EQ(files::resolve_uri_executable("  MS-Settings:  "), "C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe");
  // Edge is installed only under the x86 folder here, so the lookup has to reach that location.
  EXPECT_EQ(files::resolve_uri_executable("microsoft-edge:"),
            "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(files::resolve_uri_executable("C:\\Links\\Editor.lnk"), "C:\\Gone\\EDITOR.EXE") << "existence not checked";
  // The link resolves, but to a document, which cannot serve as an executable.
  EXPECT_EQ(files::resolve_uri_executable("C:\\Links\\Doc.lnk"), std::nullopt);
  // A path that already ends in .exe is returned as it is, although nothing exists there.
  EXPECT_EQ(files::resolve_uri_executable("D:\\x\\y.exe"), "D:\\x\\y.exe");
  EXPECT_EQ(files::resolve_uri_executable("notes.txt"), std::nullopt);
  // With the root moved, the settings program is not found at the derived path, so there is no
  // answer; unlike a link's target, it has to exist.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"SystemRoot", u"C:\\Elsewhere"));
  EXPECT_EQ(files::resolve_uri_executable("ms-settings:"), std::nullopt);
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"SystemRoot", u"C:\\Windows"));  // the variables are the process's
}

TEST_F(Launcher, ShortcutTargetsAndProcessImages) {
  write("C:\\Docs\\a.txt");
  shortcut("C:\\Links\\Doc.lnk", "C:\\Docs\\a.txt");
  shortcut("C:\\Links\\Gone.lnk", "C:\\Docs\\gone.txt");
  // A target of spaces counts as no target.
  shortcut("C:\\Links\\Blank.lnk", "   ");
  EXPECT_EQ(files::resolve_shortcut("C:\\Links\\Doc.lnk"), "C:\\Docs\\a.txt");
  EXPECT_EQ(files::resolve_shortcut("C:\\Links\\Blank.lnk"), std::nullopt);
  EXPECT_EQ(files::resolve_shortcut("C:\\Docs\\a.txt"), std::nullopt) << "not a link";
  EXPECT_EQ(files::resolve_shortcut_target("C:\\Links\\Doc.lnk"), "C:\\Docs\\a.txt");
  // resolve_shortcut_target always has a path to give: where the target is missing or the input is
  // no link, it returns the input. resolve_shortcut returns nothing for a non-link instead.
  EXPECT_EQ(files::resolve_shortcut_target("C:\\Links\\Gone.lnk"), "C:\\Links\\Gone.lnk");
  EXPECT_EQ(files::resolve_shortcut_target("C:\\Docs\\a.txt"), "C:\\Docs\\a.txt");
  auto program = win::sim::start_program([] {
    win::sim::Program p;
    p.image_name = u"notes.exe";
    p.image_path = u"C:\\Program Files\\Notes\\notes.exe";
    return p;
  }());
  ASSERT_TRUE(program);
  EXPECT_EQ(files::process_image_path(program->pid), "C:\\Program Files\\Notes\\notes.exe");
  ASSERT_TRUE(win::sim::exit_program(program->pid, 0));
  // The path comes from the live process, so it is gone once the program has exited.
  EXPECT_EQ(files::process_image_path(program->pid), std::nullopt);
}

TEST_F(Launcher, FocusRestoresAMinimisedWindowAndBringsItForward) {
  auto a = win::sim::start_program(win::sim::Program{});
  auto b = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(a && b);
  // Minimised first, so that focusing has to restore the window as well as raise it.
  win::ShowWindow(a->hwnd, win::SW_MINIMIZE);
  ASSERT_TRUE(win::IsIconic(a->hwnd));
  files::focus_window(a->hwnd);
  EXPECT_FALSE(win::IsIconic(a->hwnd));
  EXPECT_EQ(win::GetForegroundWindow(), a->hwnd);
  // This window was never minimised and only has to take the foreground from the first.
  files::focus_window(b->hwnd);
  EXPECT_EQ(win::GetForegroundWindow(), b->hwnd);
}

}  // namespace
