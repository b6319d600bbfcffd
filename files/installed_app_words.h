// The word lists of installed-application discovery, verbatim: folder skip words, exact names and
// exclusion words of shortcut names, launchable target extensions, rejected target file names, and
// the built-in system tools.
#pragma once

#include <array>
#include <string_view>

namespace files::installed_app_words {

// A Start Menu folder whose lower-cased name contains one of these is not entered.
inline constexpr std::array<std::string_view, 17> kFolderSkipWords = {
    "administrative tools", "management tools", "管理工具", "system tools", "系统工具", "powershell",
    "轻松使用", "轻松访问", "accessibility", "accessories", "附件", "maintenance", "visual studio tools",
    "windows tools", "windows 工具", "windows kits", "windows kit"};

// Compared with the whole trimmed, lower-cased shortcut name, unlike the substring words below.
// "Python.lnk" is dropped by this list while "Python Editor.lnk" passes it; as a substring, "idle"
// would also drop a name such as "Idle Heroes". Entries must be lower-case, because just the name
// is folded before the comparison.
inline constexpr std::array<std::string_view, 4> kExactNames = {"idle", "服务", "python", "services"};

// Searched as substrings of the lower-cased shortcut name, so "help" also drops "Helpdesk" and
// "python 3." drops "Python 3.12". The array size must equal the number of words: a larger size
// leaves empty views at the end, and an empty word is found in every name, so no shortcut would be
// listed at all.
inline constexpr std::array<std::string_view, 78> kExclusionWords = {
    "uninstall", "卸载", "help", "帮助", "documentation", "readme", "website", "web site", "官网", "网站",
    "homepage", "home page", "install", "setup", "安装", "update", "upgrade", "更新", "升级", "repair", "修复",
    "maintenance", "维护", "compiler", "language preferences", "语言首选项", "upload center", "上传中心",
    "tools for", "command prompt", "命令提示符", "powershell", "developer command", "developer powershell",
    "control panel", "控制面板", "character map", "字符映射", "component services", "组件服务",
    "computer management", "计算机管理", "defragment", "碎片整理", "odbc", "resource monitor", "资源监视",
    "system information", "系统信息", "task scheduler", "任务计划", "registry editor", "注册表", "group policy",
    "组策略", "event viewer", "事件查看", "disk cleanup", "磁盘清理", "performance monitor", "性能监视",
    "steps recorder", "步骤记录", "memory diagnostic", "内存诊断", "windows tools", "windows 工具",
    "administrative tools", "管理工具", "git bash", "git cmd", "git gui", "application verifier",
    "application compatibility", "quick assist", "快速辅助", "node.js", "python 3."};

// Lower-case and without the dot, matched as a whole against the target's last extension. A
// shortcut to a document, such as a .pdf, is therefore left out of the list.
inline constexpr std::array<std::string_view, 9> kLaunchableExtensions = {"bat", "cmd", "com", "cpl", "exe",
                                                                         "msc", "msi", "ps1", "appref-ms"};

// Whole file names including the extension, so "python.exe" is rejected and "pythonw.exe" is not.
// They catch a console behind a harmless shortcut name that the word lists let through. The
// built-in tools do not pass this check, which is why cmd.exe and powershell.exe can still appear
// from kTools.
inline constexpr std::array<std::string_view, 6> kRejectedTargetNames = {"git.exe",  "cmd.exe",    "wsl.exe",
                                                                        "node.exe", "python.exe", "powershell.exe"};

// Compared after a trailing ".exe" has been cut off, so entries carry no extension: "Setup.exe"
// becomes "setup" and matches, "setup_x64.exe" does not.
inline constexpr std::array<std::string_view, 10> kMaintenanceNames = {
    "setup", "update", "repair", "install", "updater", "upgrade", "installer", "uninstall", "maintenance",
    "crashreporter"};

// The id goes into the name field of the AppEntry. For kTools the second field is joined to the
// Windows folder and must exist there; for kSettingsPages it is a complete URI, used as it stands.
struct Tool {
  std::string_view id, relative_path;
};
// Relative to the Windows folder (WINDIR), in the order they are listed.
inline constexpr std::array<Tool, 27> kTools = {{
    {"system.app.taskManager", "System32\\Taskmgr.exe"},
    {"system.app.controlPanel", "System32\\control.exe"},
    {"system.app.commandPrompt", "System32\\cmd.exe"},
    {"system.app.powerShell", "System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
    {"system.app.registryEditor", "regedit.exe"},
    {"system.app.notepad", "System32\\notepad.exe"},
    {"system.app.calculator", "System32\\calc.exe"},
    {"system.app.resourceMonitor", "System32\\resmon.exe"},
    {"system.app.performanceMonitor", "System32\\perfmon.msc"},
    {"system.app.systemInformation", "System32\\msinfo32.exe"},
    {"system.app.eventViewer", "System32\\eventvwr.msc"},
    {"system.app.services", "System32\\services.msc"},
    {"system.app.computerManagement", "System32\\compmgmt.msc"},
    {"system.app.diskManagement", "System32\\diskmgmt.msc"},
    {"system.app.deviceManager", "System32\\devmgmt.msc"},
    {"system.app.taskScheduler", "System32\\taskschd.msc"},
    {"system.app.groupPolicy", "System32\\gpedit.msc"},
    {"system.app.diskCleanup", "System32\\cleanmgr.exe"},
    {"system.app.characterMap", "System32\\charmap.exe"},
    {"system.app.remoteDesktop", "System32\\mstsc.exe"},
    {"system.app.systemConfiguration", "System32\\msconfig.exe"},
    {"system.app.directXDiagnostics", "System32\\dxdiag.exe"},
    {"system.app.memoryDiagnostic", "System32\\MdSched.exe"},
    {"system.app.windowsFeatures", "System32\\OptionalFeatures.exe"},
    {"system.app.advancedSystemSettings", "System32\\SystemPropertiesAdvanced.exe"},
    {"system.app.onScreenKeyboard", "System32\\osk.exe"},
    {"system.app.magnifier", "System32\\magnify.exe"},
}};

// Shown only through the pages' text tables, like the tools; added after them.
inline constexpr std::array<Tool, 2> kSettingsPages = {{
    {"system.app.settings", "ms-settings:"},
    {"system.app.windowsSecurity", "windowsdefender:"},
}};

}  // namespace files::installed_app_words
