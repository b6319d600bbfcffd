// Stand-in-only controls of the simulated session: page addresses of web-view windows, Explorer and
// monitor faults, foreign programs, injected input, scripted picker answers and records of what the
// system started. Only platform/, tests and the application shell may use this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/win/types.h"

namespace win::sim {

// ---- the session ----
std::string session_root();                        // host folder holding C:\ and the other drives
base::Result<std::string> host_path(LPCWSTR windows_path);  // where a Windows path lies on this machine

// ---- web-view windows ----
base::Status set_window_page_url(HWND hwnd, const std::string& url);

// ---- Explorer ----
base::Status explorer_set_hung(bool hung);  // its windows stop answering messages
// Messages sent to Explorer's windows (SendMessageTimeoutW) that timed out while it hung, since the
// session began.
unsigned explorer_unanswered();
// New Explorer process and taskbar/desktop handles; AppBars and tray icons dropped; "TaskbarCreated"
// posted to every top-level window unless `broadcast` is false.
base::Status explorer_restart(bool broadcast = true);
base::Status explorer_stop();   // Explorer absent: no taskbar, no desktop, no AppBars
base::Status explorer_start();  // Explorer back after explorer_stop (with the broadcast)
// The end of the session (shut down, or log off): WM_QUERYENDSESSION and WM_ENDSESSION to every
// top-level window of every other attached program, which is then ended. Returns once all answered
// or ran out of time; false when a program refused (unless `force`) and nothing was ended.
base::Result<bool> end_session(bool logoff, bool force = false);
HWND desktop_list_view();       // the SysListView32 of the desktop, null when absent
// The next `count` requests of `message` (ABM_NEW or ABM_SETPOS) answer 0 and change nothing.
base::Status explorer_fail_app_bar_messages(DWORD message, unsigned count);
// Explorer loses one bar's reservation without restarting: the bar stays registered but its strip is
// given back to the work area; the other bars hear ABN_POSCHANGED, the bar itself nothing. Fails for a
// bar that holds no strip.
base::Status explorer_forget_app_bar(HWND hwnd);
// AppBars Explorer holds, those of windows that are gone included.
unsigned app_bar_count();
// Every taskbar moves to ABE_LEFT, ABE_TOP, ABE_RIGHT or ABE_BOTTOM (vertical ones are 62 px × scale
// wide); the setting outlives an Explorer restart.
base::Status set_taskbar_edge(UINT edge);

// ---- monitors ----
HMONITOR add_monitor(RECT rect, double scale);
base::Status remove_monitor(HMONITOR monitor);
// The monitor's rectangle (a new resolution) and scale, changed in place.
base::Status set_monitor(HMONITOR monitor, RECT rect, double scale);
// Another monitor made primary: every coordinate moves so that it starts at (0, 0).
base::Status set_primary_monitor(HMONITOR monitor);
// Win+D: true when the desktop is now shown (normal windows minimised), false when they came back.
bool show_desktop();

// ---- foreign programs ----
struct Program {
  std::u16string image_name = u"app.exe";        // e.g. u"notepad.exe"
  std::u16string image_path;                     // empty: C:\Program Files\<stem>\<image_name>
  std::u16string class_name = u"SimAppWindow";
  std::u16string title = u"App";
  RECT rect{100, 100, 900, 700};
  LONG style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  LONG ex_style = WS_EX_APPWINDOW;
  bool foreground = true;
  HWND owner = nullptr;
};
struct StartedProgram {
  DWORD pid = 0;
  DWORD tid = 0;
  HWND hwnd = nullptr;
};
base::Result<StartedProgram> start_program(const Program& program);
base::Result<HWND> open_program_window(DWORD pid, const Program& window);  // one more window
base::Status close_window(HWND hwnd);                // the program closes one of its windows
base::Status exit_program(DWORD pid, DWORD exit_code);
base::Status set_program_hung(DWORD pid, bool hung);  // ignores messages (SendMessageTimeoutW times out)
base::Status set_fullscreen(HWND hwnd, bool fullscreen);
// A window of Explorer's own process (its flyouts and menus are such windows).
base::Result<HWND> open_explorer_window(const Program& window);
// An open-file dialog of the program, owned by its first window: a "#32770" window with its own
// SHELLDLL_DefView and SysListView32 (a list view that is not the desktop's).
base::Result<HWND> open_file_dialog(DWORD pid);
// DWMWA_CLOAKED of the window (shown on another virtual desktop, for example).
base::Status set_cloaked(HWND hwnd, bool cloaked);
// Moves the window `count` times at `per_second` moves a second (a window event each), from a
// thread of the session; the call returns at once.
base::Status location_storm(HWND hwnd, int count, int per_second);
base::Status set_window_title(HWND hwnd, const std::u16string& title);

// ---- input, as a person at the desktop ----
base::Status mouse_move(POINT pt);
base::Status mouse_button(UINT button_message, POINT pt);  // WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN …
// With `extended` the key reports LLKHF_EXTENDED; VK_MENU and VK_CONTROL then stand for the right
// key (GetAsyncKeyState of VK_RMENU / VK_RCONTROL), else for the left one. A down while the key is
// down is a key repeat.
base::Status key(WORD vk, bool down, bool extended = false);

// ---- the system's settings ----
// GetDoubleClickTime and SM_CXDOUBLECLK / SM_CYDOUBLECLK (500 ms and 4 × 4 by default).
base::Status set_double_click(UINT time_ms, int width, int height);
// While locked, SetForegroundWindow from the process fails and its other calls do not activate windows.
base::Status set_foreground_lock(DWORD pid, bool locked);
// How often the window entered or left the topmost band.
unsigned topmost_changes(HWND hwnd);
// Low-level hooks of that kind (WH_KEYBOARD_LL, WH_MOUSE_LL) installed in the session.
unsigned hook_count(int kind);
// WinEvent hooks whose event range holds `event`.
unsigned winevent_hook_count(DWORD event);

// ---- UI Automation ----
// The next UI Automation requests named `op` ("create", "ElementFromPoint", "ControlViewWalker",
// "ControlType", "ClassName", "Parent", "FindAll", "Invoke") fail with the HRESULT; 0 makes `op` work
// again, an empty `op` makes every one work again. A property read named "<op>@<name>" fails only
// for the elements of that name (as reads of an element that went away do).
base::Status set_uia_failure(const std::string& op, HRESULT hr);
// What Invoke was called on, in order: the elements' names.
std::vector<std::u16string> uia_invocations();

// ---- personalisation ----
// The apps' colour mode as Windows keeps it (HKCU\...\Themes\Personalize, AppsUseLightTheme), then
// WM_SETTINGCHANGE to every top-level window, as the Settings app does when the user switches it.
base::Status set_system_color_mode(bool light);

// ---- notification area ----
struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callback_message = 0;
  std::u16string tip;
  UINT version = 0;
  HICON icon = nullptr;  // as Explorer keeps it (NIF_ICON)
};
std::vector<TrayIcon> tray_icons();
// Explorer reports a click on a tray icon: the owner gets its callback message.
base::Status click_tray_icon(HWND hwnd, UINT id, UINT mouse_message);
// Shown on the taskbar (the default) or only in the overflow flyout, which the chevron toggles.
base::Status set_tray_icon_promoted(HWND hwnd, UINT id, bool promoted);
// The flyout's faults: the chevron's press is accepted and does nothing; the flyout stays up when told
// to hide (ShowWindow or the chevron); the chevron has no name. All false is the default.
struct OverflowFaults {
  bool chevron_ignored = false, refuses_hide = false, chevron_unnamed = false;
  bool refuses_show = false;  // SW_SHOW leaves the flyout hidden
};
base::Status set_overflow_faults(const OverflowFaults& faults);
// The promoted-icons toolbar's faults: it counts its buttons but every TB_GETBUTTON and TB_GETITEMRECT
// times out (`hung`; sim::explorer_set_hung stops every answer); four corrupt buttons lead it
// (data pointing nowhere, data running off the end of Explorer's memory, an icon handle that is no
// icon, a rectangle spanning the plane); it claims `buttons` buttons (0: its own), those past its own
// repeating them. All off is the default.
struct ToolbarFaults {
  bool hung = false, corrupt = false;
  unsigned buttons = 0;
};
base::Status set_toolbar_faults(const ToolbarFaults& faults);
// Messages sent to the toolbar (SendMessageTimeoutW) since the session began, and how many timed out.
struct ToolbarRecord {
  unsigned messages = 0, timeouts = 0;
};
ToolbarRecord toolbar_record();
// The latest OpenProcess calls of every process, oldest first: (process id, access asked for).
std::vector<std::pair<DWORD, DWORD>> process_opens();

// ---- popup menus ----
// The menu a program is tracking (TrackPopupMenuEx), as on screen; none when no menu is open.
struct PopupMenuItem {
  UINT_PTR id = 0;
  std::u16string text;  // as given, with its & mnemonics
  bool separator = false;
  bool enabled = true;
  bool checked = false;
};
struct PopupMenu {
  HWND owner = nullptr;
  DWORD pid = 0, tid = 0;
  RECT rect{};
  std::vector<PopupMenuItem> items;
};
std::optional<PopupMenu> popup_menu_open();
// Chooses an enabled item by command id or by text (& mnemonics ignored), as a click on it would.
base::Status choose_popup_menu_item(UINT_PTR id);
base::Status choose_popup_menu_item(const std::u16string& text);
base::Status dismiss_popup_menu();  // as a click beside the menu

// ---- pickers ----
// Next answers of file/folder pickers, in order; an empty list answers "cancelled".
base::Status push_picker_answer(const std::vector<std::u16string>& paths);

// ---- records ----
// Each keeps the latest 1024 of its kind, oldest first.
// The latest 1024 rectangles a move or size gave the window, in order, with the session's steady time.
struct WindowMove {
  RECT rect{};
  std::uint64_t time_us = 0;
};
std::vector<WindowMove> window_moves(HWND hwnd);

struct ShellExecution {
  std::u16string verb, file, parameters, directory;
  int show = 0;
  DWORD pid = 0;
};
std::vector<ShellExecution> shell_executions();
struct ProcessStart {
  std::u16string image_path, command_line;
  DWORD creation_flags = 0;
  DWORD pid = 0;
  std::u16string current_directory;  // as the program was given it ("" for none)
};
std::vector<ProcessStart> process_starts();

// ---- COM apartments of this process ----
// Threads inside an apartment, with the CoInitializeEx calls that still wait for their CoUninitialize
// (a count that stays above what a thread had before an operation is a leak).
struct ComApartment {
  DWORD tid = 0;
  bool multithreaded = false;
  unsigned initializations = 0;
};
std::vector<ComApartment> com_apartments();
unsigned com_initializations(DWORD tid);  // 0: the thread is in no apartment
// References still held on COM objects the thread created (0 after an operation that released all).
long long com_live_references(DWORD tid);

// ---- shortcuts (.lnk files in the shell-link binary layout) ----
struct Shortcut {
  std::u16string target;  // empty: a shortcut without a file-system target
  std::u16string arguments;
  std::u16string working_directory;
  std::u16string icon_location;
  int icon_index = 0;
  std::u16string description;
  std::u16string app_user_model_id;  // System.AppUserModel.ID in the property-store block; empty: none
};
base::Status write_shortcut(LPCWSTR lnk_path, const Shortcut& shortcut);

// ---- the location service (platform/win/geolocation.h) ----
// What its requests are answered with. A permission request is answered `access` after `prompt_ms`
// (never, with prompt_never, until answer_location_prompt); a position request gets the last fix when it
// is no older than the caller's maximum age, else a new measurement that finds `new_fix` after
// `fix_delay_ms` (never, with fix_never), bounded by the caller's time-out, after which the status
// reads `status_after_timeout` (when set). `failures` makes a step fail with an HRESULT: the steps are
// request_access, access_wait, activate, accuracy, status, status_after (a read after a failed wait),
// get_position, position_wait, coordinate, point, position.
struct LocationFix {
  double latitude = 0, longitude = 0, altitude = 0;
};
struct LocationService {
  int access = 1;  // GeolocationAccessStatus: 0 unspecified, 1 allowed, 2 denied, or any other number
  long long prompt_ms = 0;
  bool prompt_never = false;
  int status = 0;  // PositionStatus
  std::optional<int> status_after_timeout;
  std::optional<LocationFix> fix;
  long long fix_age_ms = 0;
  LocationFix new_fix{39.9042, 116.4074, 44.0};
  long long fix_delay_ms = 1000;
  bool fix_never = false;
  std::vector<std::pair<std::string, HRESULT>> failures;
};
base::Status set_location_service(const LocationService& service);
base::Status answer_location_prompt(int access);
// The service's clock stands still (manual) until advanced, so time-outs need no real waiting.
base::Status set_location_clock_manual(bool manual);
base::Status advance_location_clock(long long ms);
struct LocationActivity {
  int requests = 0;  // operations started so far
  int running = 0;   // operations not yet finished
  int waiting = 0;   // waits the service is answering now
  int activations = 0;  // locators created so far
  int status = 0;
};
LocationActivity location_activity();
// The text FormatMessageW gives for a code that the system's table does not hold (empty: none).
base::Status set_system_message(DWORD code, const std::u16string& text);
// ---- drives, shares and file-system faults ----
// A drive's type (a new letter gets its folder <root>/<letter>): DRIVE_FIXED unless set; removable
// and network drives have no Recycle Bin. Z: (this machine) counts as a network drive.
base::Status set_drive_type(WCHAR drive, UINT type);
// \\server\share, a folder <root>/UNC/<server>/<share> of the session.
base::Status add_network_share(const std::u16string& server, const std::u16string& share);
// The next enumeration of `folder` breaks off after `entries` entries: FindNextFileW then fails with
// `error` (a folder whose later entries cannot be read).
base::Status fail_enumeration(LPCWSTR folder, DWORD entries, DWORD error);
// Listings report the entry at `path` as a reparse point carrying `tag` (0: none again), as for a
// file-system filter's tag without the name-surrogate bit (0x20000000).
base::Status set_reparse_tag(LPCWSTR path, DWORD tag);
// A racing creator, once: when the next move onto `path` starts (MoveFileExW is called, after the
// caller's own checks), the session creates a file there holding `text`.
base::Status create_file_as_next_move_onto_starts(LPCWSTR path, const std::string& text);
// A racing swapper, once: when the next listing of the folder holding `folder` is closed (FindClose,
// its entries handed out), the session moves `folder` aside and puts a directory link to `target` in
// its place.
base::Status swap_for_link_after_next_listing(LPCWSTR folder, LPCWSTR target);
// The next SHFileOperationW is cancelled by the user before it does anything.
base::Status abort_next_file_operation();

// ---- the shell ----
// ShellExecuteW's answer for a file (a Windows path or any text) and verb: a value of 32 or less
// (5: the user refused the elevation). ShellExecuteExW fails with the matching last error.
base::Status script_shell_execute(LPCWSTR file, LPCWSTR verb, int result);
// Explorer windows opened by SHOpenFolderAndSelectItems.
struct FolderView {
  std::u16string folder;
  std::vector<std::u16string> selection;
};
std::vector<FolderView> folder_views();
base::Status fail_next_folder_view();  // SHOpenFolderAndSelectItems fails once
// The shell's questions to the user (emptying the Recycle Bin, deleting for good) are answered with
// `yes` from now on (yes until a test says otherwise); each is recorded with its owner window.
base::Status answer_confirmations(bool yes);
struct Confirmation {
  HWND owner = nullptr;
  std::u16string question;  // "empty_recycle_bin", "delete_permanently"
  bool answer = true;
};
std::vector<Confirmation> confirmations();

// ---- packaged applications ----
base::Status register_packaged_app(const std::u16string& app_user_model_id, const std::u16string& name);
struct PackagedAppStart {
  std::u16string app_user_model_id, arguments;
  DWORD pid = 0;
};
std::vector<PackagedAppStart> packaged_app_starts();

// ---- the Applications folder (SHGetKnownFolderItem of FOLDERID_AppsFolder) ----
// Faults of the next listings, until replaced; items are named by their application user model id.
struct AppsFolderFaults {
  bool folder = false;     // SHGetKnownFolderItem fails
  bool bind = false;       // BindToHandler(BHID_EnumItems) fails
  int next_fails_at = -1;  // the Next call that would hand out item k (from 0) fails
  std::vector<std::u16string> without_aumid;     // items that have no application user model id
  std::vector<std::u16string> get_string_fails;  // items whose GetString fails
  std::vector<std::u16string> invalid_name;      // items whose display name holds a lone surrogate
};
base::Status set_apps_folder_faults(const AppsFolderFaults& faults);

// ---- the taskbar's pin index (HKCU\...\Explorer\Taskband, binary value "Favorites") ----
// Each pin is a shortcut file name (as UTF-16LE) or an application user model id (UTF-16LE and a NUL),
// between opaque bytes of the index; with `odd_offsets` every text starts at an odd byte offset.
struct TaskbandPin {
  std::u16string shortcut;           // "Notepad.lnk"
  std::u16string app_user_model_id;  // used when `shortcut` is empty
};
base::Status set_taskband_favorites(const std::vector<TaskbandPin>& pins, bool odd_offsets = false);

// ---- the clipboard as another program uses it ----
// A foreign program puts files on the clipboard (CF_HDROP), with "Preferred DropEffect" when given.
base::Status foreign_clipboard_files(const std::vector<std::u16string>& paths, std::optional<DWORD> drop_effect);
base::Status foreign_clipboard_text(const std::u16string& text);
// A foreign program keeps the clipboard open for `ms` milliseconds from now (0: lets go).
base::Status hold_clipboard(DWORD ms);

// ---- icons ----
// Exact pixels: B, G, R, A per pixel, rows top-down; the mask one byte per pixel (1: transparent),
// empty for an all-zero mask.
struct IconImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
};
// The icon the shell shows (and extracts) for this path from now on, instead of its drawn one.
base::Status set_file_icon(LPCWSTR path, const IconImage& image);
// What the session holds (or drew) for an icon handle.
base::Result<IconImage> icon_pixels(HICON icon);
std::size_t live_icons();   // icons the session holds now, of every process
std::size_t gdi_objects();  // GDI objects of this process (bitmaps, DCs, brushes, pens, regions; no stock ones)

// ---- native drawing ----
// A window's last paint as the session keeps it: one line per call, in order, numbers in logical
// units: "SetMapMode 8", "SetWindowExtEx 343 64", "SetBkMode 1", "SetTextColor #F4F4F4",
// "FillRect 0 0 343 64 brush #1F2D33", "RoundRect 11 11 53 53 11 11 pen #2A3438 1 brush #252E32"
// (pen colour and width, or "pen none" / "brush none"), "Polygon x y x y … pen … brush …",
// "MoveToEx 39 27", "LineTo 44 31 pen #DEE1E3 2", "Ellipse l t r b pen … brush …",
// "DrawTextW l t r b 0x24 35%" (the format in hexadecimal, then the text).
struct PaintRecord {
  unsigned paints = 0;           // paints handed over so far
  std::vector<std::string> ops;  // the last one's display list
  std::string region;            // "round l t r b w h", "rect l t r b", or "" for none
};
base::Result<PaintRecord> paint_record(HWND hwnd);

// ---- running applications ----
// The AppUserModelID of a window's property store, or of a file's (a shortcut, an executable); none
// removes it. A failing store makes SHGetPropertyStoreForWindow / …FromParsingName answer E_FAIL.
base::Status set_app_user_model_id(HWND hwnd, const std::optional<std::u16string>& id);
base::Status set_file_app_user_model_id(LPCWSTR path, const std::optional<std::u16string>& id);
base::Status fail_property_store(HWND hwnd, bool fail);
base::Status fail_file_property_store(LPCWSTR path, bool fail);
// What a program window answers to WM_GETICON of one size (`which` ICON_BIG, ICON_SMALL,
// ICON_SMALL2): none, an icon of these pixels, or no answer before any time-out (`hang`). With
// GCLP_HICON or GCLP_HICONSM, the class icons of the window's program (never hanging). By default a
// program's windows answer an application icon of its colour and ICON_SMALL2 answers ICON_SMALL.
struct WindowIcon {
  std::optional<IconImage> image;
  bool hang = false;
};
base::Status set_window_icon(HWND hwnd, int which, const WindowIcon& icon);
// The program keeps its windows on WM_CLOSE / its image path cannot be read (QueryFullProcessImageNameW
// fails with ERROR_ACCESS_DENIED).
base::Status set_close_ignored(DWORD pid, bool ignored);
base::Status set_image_unreadable(DWORD pid, bool unreadable);
// The taskbar's button of the group `hwnd` belongs to (its AppUserModelID, else its program): by
// default named "<image stem> - N 个运行窗口", its AutomationId the id or the image path, no help text
// and no item status. Unset name or id keep the defaults.
struct TaskbarButton {
  std::optional<std::u16string> name, automation_id;
  std::u16string help_text, item_status;
};
base::Status set_taskbar_button(HWND hwnd, const TaskbarButton& button);
// How many FindAll searches UI Automation has answered in the session.
unsigned uia_find_all_walks();

// ---- DWM live thumbnails ----
struct Thumbnail {
  HWND destination = nullptr, source = nullptr;
  RECT rect{};  // in the destination's client area
  unsigned opacity = 255;
  bool visible = false;
  bool client_only = false;
};
std::vector<Thumbnail> thumbnails();
// Makes one step fail with E_FAIL for thumbnails of `source`: "register", "query" or "update".
base::Status fail_thumbnails(HWND source, const std::string& step, bool fail);

// ---- the Windows Search index (platform/win/oledb.h; a service of the session) ----
// A row as the index holds it, raw: text columns may be missing, over-long or hold lone surrogates,
// a time may be no date at all. `file_name` is what CONTAINS(System.FileName, …) matches (the name
// when absent); `time` is year, month, day, hour, minute, second, fraction.
struct SearchIndexRow {
  std::optional<std::u16string> name, url, item_type, file_name;
  std::optional<std::array<std::int64_t, 7>> time;
  std::optional<std::uint64_t> size;
  double rank = 0;
};
base::Status search_index_add(const std::vector<SearchIndexRow>& rows);
// Indexes a folder of the session and everything under it: display name, percent-encoded file URL
// (file://server/share/… for shares), item type ("Directory" or ".ext"), last write time, size, rank.
base::Status search_index_crawl(LPCWSTR folder, double rank = 0);
base::Status search_index_clear();
// A step of a client's call sequence failing with `hr`, or succeeding without its object. Steps:
// "CoCreateInstance", "GetDataSource", "Initialize", "CreateSession", "CreateCommand", "SetCommandText",
// "Execute", "CreateAccessor", "QueryInterface(<interface>)", and "GetNextRows" (batch `at`, 1-based,
// 0 every batch; `no_array`: rows counted but no handle array) and "GetData" (the `at`-th read).
// The stopped service is one of the set-up steps failing. hr 0 without the flags clears the step.
struct SearchFault {
  std::string step;
  HRESULT hr = 0;
  bool null_object = false;
  long at = 0;
  bool no_array = false;
};
base::Status search_fault(const SearchFault& fault);
base::Status search_faults_clear();
// The latest statements the index was given (up to 1024), in order, refused ones included.
std::vector<std::string> search_statements();
// This process's latest 4096 OLE DB calls ("DataSource::Initialize", "Release Rowset -> 0", …), its live
// objects and the row-handle arrays not yet given back with CoTaskMemFree.
struct OledbLog {
  std::vector<std::string> calls;
  long live_objects = 0;
  long open_handle_arrays = 0;
};
OledbLog oledb_log();
void oledb_log_clear();

// ---- devices (top bar: sound and battery) ----
struct AudioEndpoint {
  bool present = true;
  float scalar = 0.5f;  // kept as given: a control may set values outside 0..1
  bool muted = false;
};
base::Status set_audio_endpoint(const AudioEndpoint& endpoint);
base::Result<AudioEndpoint> audio_endpoint();
// The programs' current media session (none: no program plays anything). Status 4 is Playing, 5
// Paused; a toggle the session accepts flips them.
struct MediaSession {
  std::u16string app_id, title, artist;
  int status = 4;
  bool toggle_enabled = true;
  bool accepts_toggle = true;
};
base::Status set_media_session(const std::optional<MediaSession>& session);
std::optional<MediaSession> media_session();
// GetSystemPowerStatus's ACLineStatus, BatteryFlag and BatteryLifePercent.
base::Status set_power_status(BYTE ac_line, BYTE battery_flag, BYTE battery_percent);

// The installed input methods and the active one (an index, for every thread); Win+Space moves on.
// A text service has its CLSID and language profile GUID in braced uppercase text (both empty: a plain
// keyboard layout); langid 0 is the layout's low word; `ime_file` is what ImmGetIMEFileNameW names.
// By default: a Chinese (simplified) text service over 0x08040804, then US English 0x04090409.
struct InputMethod {
  std::uint64_t layout = 0;
  std::string clsid, profile;
  WORD langid = 0;
  std::u16string ime_file;
};
base::Status install_input_methods(const std::vector<InputMethod>& methods, std::size_t active);
// Plain keyboard layouts (HKL values).
base::Status set_input_methods(const std::vector<std::uint64_t>& layouts, std::size_t active);
// A thread's IME (thread 0: every thread without its own, which loses its own): its default IME
// window and input context (absent when false), their open state and conversion mode, and the
// WM_IME_CONTROL commands (IMC_*) its window never answers.
struct ImeState {
  bool has_window = true, has_context = true;
  bool open = true;
  DWORD conversion = 1;  // IME_CMODE_NATIVE
  std::vector<unsigned> hanging;
};
base::Status set_ime_state(DWORD thread_id, const ImeState& state);
// Every key event the session received, in order: (virtual key, up).
std::vector<std::pair<int, bool>> key_events();

// ---- faults ----
// The next `count` requests named `op` (the session's name for a call: "GetDC", "BitBlt",
// "PrintWindow", "GetSystemPowerStatus", "mmdevice.GetMute", …) fail with `code` (a last error, or
// an HRESULT for COM methods) and do nothing; count 0 ends it.
base::Status fail_next_calls(const std::string& op, unsigned count, DWORD code);
// How many requests the session has answered so far (this one not counted): a test's proof that
// calls between two readings asked it nothing.
std::uint64_t requests_answered();
std::uint64_t requests_answered(const std::string& op);  // of one kind

// A raw control request (the protocol of platform/winsim/README.md); for tools and the command line.
base::Result<std::string> control(const std::string& json_request);

}  // namespace win::sim
