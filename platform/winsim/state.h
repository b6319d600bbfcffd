// The session's state: windows, processes, hooks, monitors, Explorer, AppBars, tray icons, registry,
// clipboard and records, all behind one lock. Internal to platform/winsim.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "platform/win/focus_page.h"
#include "platform/win/key_state_page.h"
#include "platform/win/types.h"
#include "platform/winsim/files_state.h"
#include "platform/winsim/winsim.h"

namespace winsim {

using json = nlohmann::json;
using win::DWORD;
using win::LONG;
using win::RECT;
using win::UINT;

// ---- the session's fixed numbers ----
constexpr DWORD kFirstSimPid = 5242880;   // simulated programs' pids: above any Linux pid
constexpr DWORD kPidStride = 4;           // pids and thread ids step by 4, as on Windows
constexpr std::uint64_t kHandleStride = 4;  // kernel handles are multiples of 4
constexpr std::uint64_t kFirstHwnd = 0x10020;
constexpr std::uint64_t kHwndStride = 0x2E;
constexpr std::uint64_t kDesktopHwnd = 0x10010;
constexpr RECT kSimProgramRect{200, 150, 1000, 750};  // where a started program's window opens
constexpr RECT kMinimizedRect{-32000, -32000, -31840, -31972};  // a minimised window's place
constexpr int kBaseDpi = 96;
constexpr int kIconSize = 32, kSmallIconSize = 16;  // at scale 1

// A session runs for as long as its programs do: its records of calls (starts, opens, writes, moves,
// statements) keep the latest this many, so that a program calling in a loop cannot grow it for good.
constexpr std::size_t kKeptRecords = 1024;
template <class List, class Item>
void keep_latest(List& list, Item&& item, std::size_t kept = kKeptRecords) {
  if (list.size() >= kept) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kept + 1));
  list.push_back(std::forward<Item>(item));
}
constexpr double kMinScale = 0.5, kMaxScale = 5.0;  // monitor scales a control may add
constexpr UINT kShowDesktopIconsCommand = 0x7402;  // WM_COMMAND id of the desktop's icon toggle
// Waits on the state's condition variable wake this often to see whether the caller is gone.
constexpr std::chrono::milliseconds kWaitPollStep{50};
// How often a wait the session is told the end of looks whether its caller is gone.
constexpr std::chrono::milliseconds kGoneCallerCheck{250};

struct SearchService;  // search_index.h

struct Window {
  std::uint64_t hwnd = 0;
  std::string cls, title;
  std::uint64_t parent = 0;  // 0: top level
  std::uint64_t owner = 0;
  DWORD pid = 0, tid = 0;
  LONG style = 0, ex = 0;
  RECT rect{}, normal{};
  bool layered_set = false;  // SetLayeredWindowAttributes was called since WS_EX_LAYERED was set
  DWORD key = 0, layered_flags = 0;
  unsigned alpha = 255;
  std::vector<std::uint64_t> children;  // z-order, top first
  std::map<std::string, std::uint64_t> props;
  std::uint64_t icon_big = 0, icon_small = 0;
  // Running applications: ICON_SMALL2 answers the small icon unless set on its own; WM_GETICON of a
  // size whose bit (1 << ICON_*) is set never answers; the AppUserModelID of the window's store.
  std::uint64_t icon_small2 = 0;
  bool small2_is_small = true;
  unsigned icon_hangs = 0;
  std::optional<std::string> app_id;
  bool property_store_fails = false;
  std::int64_t id = 0;
  bool message_only = false;
  bool ime = false;  // a thread's default IME window: keeps no program alive
  std::string page_url;  // web-view windows: the page drawn in the desktop view
  bool page_claimed = false;  // its page is loaded outside the desktop view, which then runs none
  bool cloaked = false;  // DWMWA_CLOAKED (on another virtual desktop, say)
  unsigned topmost_changes = 0;  // times the window entered or left the topmost band
  // The latest rectangles (kKeptRecords) a move or size gave the window (SetWindowPos, MoveWindow),
  // with the session's steady time in microseconds; a repeated position is recorded again.
  std::vector<std::pair<RECT, std::uint64_t>> moves;
  // Native drawing: the display list of the last paint its program handed over (EndPaint), how many
  // paints came, and its window region (SetWindowRgn; null: the whole rectangle).
  json paint;
  unsigned paints = 0;
  json region;
};

struct Process {
  DWORD pid = 0;
  std::string name, image, command_line;
  bool real = false;       // a process of this machine (attached client or host process)
  bool connected = false;  // has an event connection
  bool alive = true;
  bool hung = false;
  DWORD exit_code = 259;
  int handles = 0;
  DWORD main_tid = 0;
  DWORD parent = 0;
  std::uint64_t created = 0;  // FILETIME of the start, found when first asked (GetProcessTimes)
  // Simulated programs: WM_CLOSE ignored, an image path nobody may read, class icons of their own
  // (unset: a window's class icons are its own icons).
  bool ignores_close = false;
  bool image_unreadable = false;
  bool has_class_icons = false;
  std::uint64_t class_icon = 0, class_icon_small = 0;
};

// What a test gave one taskbar button (by the button's group key); unset texts keep the defaults.
struct TaskbarButton {
  std::optional<std::string> name, automation_id;
  std::string help_text, item_status;
};

// A DWM live thumbnail: `source` drawn scaled into `rect` of `destination` (client coordinates).
struct Thumbnail {
  std::uint64_t destination = 0, source = 0;
  DWORD pid = 0;  // the registering process
  RECT rect{};
  unsigned opacity = 255;
  bool visible = false;
  bool client_only = false;
};

struct Hook {
  std::uint64_t id = 0;
  DWORD pid = 0, tid = 0;
  bool winevent = true;
  DWORD min = 0, max = 0, flags = 0, filter_pid = 0, filter_tid = 0;
  int kind = 0;  // WH_KEYBOARD_LL / WH_MOUSE_LL
};

// ---- monitor brightness: physical monitors (dxva2), display configuration, WMI (ops/monitors.cpp) ----
// One physical monitor behind a display monitor; without DDC/CI its brightness calls fail.
struct PhysicalMonitor {
  std::string description = "Generic PnP Monitor";
  bool ddc = true;
  DWORD minimum = 0, current = 50, maximum = 100;
};
// A handle GetPhysicalMonitorsFromHMONITOR gave out: the monitor and the position behind it.
struct PhysicalHandle {
  std::uint64_t monitor = 0;
  size_t index = 0;
  DWORD owner_pid = 0;
};
struct BrightnessWrite {
  std::string device;  // the monitor's device name
  size_t index = 0;
  DWORD value = 0;
};
// A built-in panel as WMI reports it: a WmiMonitorBrightness row and a WmiMonitorBrightnessMethods
// row, each of which may be absent or inactive.
struct WmiPanel {
  std::string instance;
  bool brightness_row = true, brightness_active = true;
  std::uint32_t brightness = 50;
  bool methods_row = true, methods_active = true;
};
struct WmiMonitorId {
  std::string instance;
  bool active = true;
  json friendly;  // array of code units, or null
};
struct Wmi {
  bool available = false;  // ConnectServer fails until a test gives the session its WMI
  std::vector<WmiPanel> panels;
  std::vector<WmiMonitorId> ids;
  std::uint32_t return_value = 0;      // of WmiSetBrightness
  std::int64_t latency_ms = 0;         // each call's wait (a single-threaded caller pumps meanwhile)
  std::string failing_query;           // the class whose query fails
  bool method_fails = false;
  // One property of one row answered as a text (a wrong type): "Class.Property", row index.
  std::string wrong_typed;
  int wrong_typed_row = -1;
  unsigned connections = 0;
  json writes = json::array();  // {"path", "brightness", "timeout"}
};

struct Monitor {
  std::uint64_t id = 0;
  RECT rect{}, work{};
  double scale = 1.0;
  bool primary = false;
  std::string device;
  std::vector<PhysicalMonitor> physical{PhysicalMonitor{}};
  std::string friendly_name;  // the display configuration's target name ("": none)
  bool target_name_fails = false;
};

struct AppBar {
  std::uint64_t hwnd = 0;
  UINT callback = 0;
  UINT edge = 0;
  RECT rc{};
  bool positioned = false;
};

struct TrayIcon {
  std::uint64_t hwnd = 0;
  UINT uid = 0, callback = 0, version = 0, flags = 0;
  std::string tip;
  std::uint64_t icon = 0;
  bool promoted = true;  // shown on the taskbar (else only in the overflow flyout)
  bool hidden = false;   // NIS_HIDDEN: a hidden button of the toolbar, no button on screen
};

// The one popup menu on screen, tracked by a thread of a client (serial 0: none).
struct PopupItem {
  std::uint64_t id = 0;
  std::string text;
  UINT flags = 0;  // MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
};
struct PopupMenu {
  std::uint64_t serial = 0;
  std::uint64_t owner = 0;
  DWORD pid = 0, tid = 0;
  RECT rect{};
  std::vector<PopupItem> items;
};

// Faults of the overflow flyout: the chevron's press is accepted and does nothing, the flyout stays
// up when told to hide, the chevron's name is empty.
struct OverflowFaults {
  bool chevron_ignored = false, refuses_hide = false, chevron_unnamed = false, refuses_show = false;
};

// Faults of the taskbar's promoted-icons toolbar: its button messages time out (the count answers);
// four corrupt buttons lead it
// (data pointing nowhere, data running off the end of its memory, an icon handle that is no icon, an
// absurd rectangle); it claims `buttons` buttons (0: its own), those past its own repeating them.
struct ToolbarFaults {
  bool hung = false, corrupt = false;
  unsigned buttons = 0;
};

// A process's memory as other processes reach it: committed regions by base address, zero-filled,
// readable and writable, with unmapped gaps between them.
struct AddressSpace {
  std::map<std::uint64_t, std::vector<std::uint8_t>> regions;
  std::uint64_t next = 0x1F0000;
};

struct Explorer {
  bool running = false;
  DWORD pid = 0;
  std::uint64_t tray = 0, progman = 0, defview = 0, listview = 0;
  std::map<std::uint64_t, std::uint64_t> secondary;  // monitor → Shell_SecondaryTrayWnd
  win::LPARAM appbar_state = win::ABS_ALWAYSONTOP;
  bool icons_visible = true;
  bool desktop_in_workerw = false;
  UINT taskbar_edge = win::ABE_BOTTOM;  // where every taskbar stands (a user setting: kept across restarts)
  // AppBar requests made to fail (ABM_NEW, ABM_SETPOS → how many of the next ones answer 0).
  std::map<DWORD, unsigned> app_bar_failures;
  std::uint64_t overflow = 0;  // the flyout of unpromoted icons, made at the chevron's first press
  OverflowFaults overflow_faults;
  std::uint64_t start_menu = 0, quick_settings = 0;  // made when first opened
  ToolbarFaults toolbar_faults;
  std::uint64_t tray_data = 0;  // the toolbar's per-button data blocks in Explorer's memory (0: none yet)
  std::size_t tray_data_size = 0;  // the region's mapped bytes
  unsigned toolbar_messages = 0, toolbar_timeouts = 0;  // sent to the toolbar, and of them timed out
  unsigned unanswered = 0;  // messages sent to its windows that timed out while it hung
};

// The system's move loop of one window (WM_SYSCOMMAND SC_MOVE): the window keeps its offset from the
// cursor while the left button stays down.
struct MoveLoop {
  std::uint64_t hwnd = 0;  // 0: no loop
  win::POINT grab{};       // the cursor when the loop began
  LONG left = 0, top = 0;  // the window's place then
};

// Frames waiting to go out on an event connection. The session queues events under the state lock
// and never writes them there: the connection's writer thread sends them, so a client that stops
// reading stalls only its own queue. A full queue marks the client overflowed (handled as a hung
// program) until the writer has drained it to a quarter.
struct Outbox {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable sent_cv;  // `sent` moved on, or the outbox closed
  std::deque<std::string> frames;
  size_t bytes = 0;
  std::uint64_t queued = 0, sent = 0;  // frames ever queued / written to the socket
  bool closed = false;
  std::atomic<bool> overflowed{false};
  std::thread writer;
};

// How a queued frame counts against a full queue.
enum class Delivery {
  kDroppable,  // WinEvents and low-level hook calls: dropped while the client is overflowed
  kQuota,      // posted messages: refused while overflowed (PostMessage fails, as with a full queue)
  kAlways,     // sent messages and replies: bounded by the callers waiting on them
};
constexpr size_t kMaxQueuedFrames = 10000;   // a thread's posted-message quota on Windows
constexpr size_t kMaxQueuedBytes = 16u << 20;

struct Connection : std::enable_shared_from_this<Connection> {
  int fd = -1;
  DWORD pid = 0, tid = 0;
  bool events = false;  // the process's event connection (has an outbox and a writer)
  unsigned bye_code = 1;
  bool said_bye = false;
  Outbox out;
  std::thread reader;              // reads and answers the connection's requests
  std::atomic<bool> finished{false};  // the reader has cleaned up and may be joined
};

// Queues a frame on an event connection; false when it was dropped or refused.
bool enqueue(Connection& c, std::string frame, Delivery delivery);
// Frames ever queued on the connection's outbox.
std::uint64_t queued_count(Connection& c);
// Waits until the first `count` frames are on the socket (or the outbox closed or overflowed; at
// most a bounded time).
void wait_sent(Connection& c, std::uint64_t count);
// Writes a reply on a connection: through the outbox on an event connection, directly otherwise.
bool send_reply(Connection& c, const std::string& frame);
// Starts the writer of an event connection; closing the outbox ends it once the queue is sent.
void start_writer(Connection& c);
void close_outbox(Connection& c);

// A message sent to a client thread, waiting for its "reply" (done with hung set: the target ended).
struct Pending {
  bool done = false;
  bool hung = false;
  std::int64_t result = 0;
  DWORD target_pid = 0;
  json reply;  // the whole reply (a changed WINDOWPOS or STYLESTRUCT comes back in it)
};

struct RegValue {
  std::string name;  // original case
  DWORD type = 0;
  std::string data;  // raw bytes
};
struct RegKey {
  std::string name;  // original case of the last component
  std::map<std::string, RegValue> values;  // by lower-case name
};

// A kernel-object handle: the process it names and the client that opened it (closed when that
// client's process ends, or its connection when it never attached).
struct HandleRec {
  DWORD pid = 0;
  DWORD access = win::PROCESS_ALL_ACCESS;
  DWORD owner_pid = 0;
  const Connection* owner_conn = nullptr;
};

// The location service (Windows.Devices.Geolocation) and the operations it has in flight. Times are the
// service's milliseconds: real time, or a clock standing still until a test moves it.
struct LocationFix {
  double lat = 0, lon = 0, alt = 0;
};
struct LocationOp {
  enum Kind { Access, Position } kind = Access;
  std::uint64_t locator = 0;
  std::int64_t ready_at = -1;  // -1: never
  std::int64_t deadline = -1;  // the caller's time-out; -1: none
  int status = 0;              // AsyncStatus: 0 started, 1 completed, 2 cancelled, 3 error
  win::HRESULT error = 0;      // of a failed operation
  win::HRESULT ends_in = 0;    // a failure the operation ends with when its time comes
  int access = 0;
  LocationFix fix;
  bool new_measurement = false;
};
struct Location {
  int access = 1;              // what a request is answered (GeolocationAccessStatus, any number)
  bool prompt_never = false;   // the permission prompt is never answered (until a test answers it)
  std::int64_t prompt_ms = 0;  // the time a request waits for its answer
  int status = 5;              // PositionStatus; no location service until one is given
  std::optional<int> status_after_timeout;
  bool has_fix = false;
  LocationFix fix;             // the last fix, measured at fix_at
  std::int64_t fix_at = 0;
  LocationFix new_fix{39.9042, 116.4074, 44.0};  // what a new measurement finds
  std::int64_t fix_delay_ms = 1000;
  bool fix_never = false;
  std::map<std::string, win::HRESULT> failures;  // by step
  bool manual_clock = false;
  std::int64_t manual_now = 0;
  std::map<std::uint64_t, LocationOp> ops;
  std::set<std::uint64_t> locators, failed_locators;
  int requests = 0, waiting = 0, activations = 0;
};

// ---- devices ----
// The default render endpoint (absent: GetDefaultAudioEndpoint fails with E_NOTFOUND). The scalar is
// kept as given, so a control can set values a device would never report.
struct AudioEndpoint {
  bool present = true;
  float scalar = 0.5f;
  bool muted = false;
};
// The current media session of the programs (Windows' media session manager picks one).
struct MediaSession {
  std::string app_id, title, artist;
  int status = 4;  // Playing; Paused is 5
  bool toggle_enabled = true;
  bool accepts_toggle = true;  // what TryTogglePlayPauseAsync completes with
};
// GetSystemPowerStatus's answer.
struct PowerStatus {
  std::uint8_t ac_line = 1, battery_flag = 8, battery_percent = 85;  // on mains, charging
};

// An installed input method: a keyboard layout, or a text service's language profile over one.
struct InputMethod {
  std::uint64_t layout = 0;
  std::string clsid, profile;  // braced GUID texts, uppercase; both empty: a plain layout
  std::uint16_t langid = 0;
  std::string ime_file;  // what ImmGetIMEFileNameW names ("": none)
};
// A thread's IME: its default "IME" window (made when first asked for) answering WM_IME_CONTROL, its
// input context, and the two states both report; `hangs`: bits (1 << IMC_*) the window never answers.
struct ImeState {
  bool has_window = true, has_context = true;
  bool open = true;
  DWORD conversion = 1;  // IME_CMODE_NATIVE
  unsigned hangs = 0;
};

// "Fail the next N calls of <op>": the op answers the code (a last error, or an HRESULT for COM
// methods) and does nothing.
struct CallFailure {
  unsigned count = 0;
  DWORD code = 0;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;  // process ends, send replies
  Options options;
  std::string root, socket;
  int http_port = -1;
  std::string view_token;  // the desktop view's credential, fixed when the view starts

  std::uint64_t next_hwnd = kFirstHwnd;
  std::uint64_t next_id = 0x1000;
  DWORD next_sim_pid = kFirstSimPid;
  std::uint64_t desktop_hwnd = kDesktopHwnd;
  std::map<std::uint64_t, Window> windows;
  std::vector<std::uint64_t> z;  // top-level windows, top first
  std::map<DWORD, Process> processes;
  std::map<DWORD, DWORD> threads;  // tid → pid
  std::map<std::uint64_t, Hook> hooks;
  std::vector<Monitor> monitors;
  std::vector<AppBar> appbars;
  std::vector<TrayIcon> tray;
  Explorer explorer;
  std::map<std::string, UINT> atoms;  // registered messages and clipboard formats, by lower-case name
  UINT next_atom = 0xC000;
  std::map<std::uint64_t, HandleRec> handles;
  json process_opens = json::array();      // every OpenProcess: {"pid", "access"}
  std::map<DWORD, AddressSpace> memory;    // by pid, made on first use
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;

  std::uint64_t foreground = 0, focus = 0, capture = 0;
  win::POINT cursor{960, 540};
  std::set<int> keys_down;  // changed through set_key_down only, which keeps the shared page in step
  win::keypage::Page* key_page = nullptr;  // null when it could not be made: clients then ask
  std::string key_page_path;
  // Foreground, focus, capture, cursor and input-method facts; rewritten by publish_focus after each
  // change of them. Null when it could not be made: clients then ask.
  win::focuspage::Page* focus_page = nullptr;
  std::string focus_page_path;
  bool win_key_alone = false;  // the Windows key went down and no other key since
  // Show desktop: the windows it minimised (and whether each was maximised), and what was in front.
  bool desktop_shown = false;
  std::vector<std::pair<std::uint64_t, bool>> desktop_minimised;
  std::uint64_t foreground_before_desktop = 0;
  UINT double_click_time = 500;
  int double_click_cx = 4, double_click_cy = 4;
  // Processes whose calls may not take the foreground; `no_activation` holds while one of them is served.
  std::set<DWORD> foreground_locked;
  bool no_activation = false;

  // UI Automation: requests made to fail (op name → HRESULT) and what Invoke was called on.
  std::map<std::string, DWORD> uia_failures;
  json uia_invocations = json::array();
  unsigned uia_find_all_walks = 0;
  // What the answer of the request being served read besides the counted windows and devices: the
  // desktop's files (the list view's items), which change on disk uncounted, or the z-order (the
  // desktop's children). Set under the state lock while reading, told to the client with the answer.
  bool answer_reads_files = false;
  bool answer_reads_order = false;
  std::map<std::string, TaskbarButton> taskbar_buttons;
  // Property stores of files: AppUserModelIDs and failing stores by lower-case path.
  std::map<std::string, std::string> file_app_ids;
  std::set<std::string> failing_file_stores;
  std::map<std::uint64_t, Thumbnail> thumbnails;
  std::set<std::uint64_t> mouse_leave_tracking;  // windows waiting for their WM_MOUSELEAVE
  std::map<std::uint64_t, std::set<std::string>> thumbnail_failures;  // source → "register", "query", "update"
  MoveLoop move_loop;

  std::map<std::string, RegKey> registry;  // by lower-case full path ("hkey_current_user\software\…")
  std::map<UINT, std::string> clipboard;
  DWORD clipboard_open_tid = 0;
  DWORD clipboard_seq = 1;
  std::map<std::string, DWORD> file_attributes;  // lower-case Windows path → hidden/system/read-only bits
  json recycle = json::array();
  FilesState files;  // drive types, file-system faults, shell records, packaged apps, icons
  json shell_executions = json::array();
  json process_starts = json::array();
  std::deque<json> picker_answers;
  PopupMenu popup;
  std::uint64_t next_menu_serial = 1;
  Location location;
  std::shared_ptr<SearchService> search;  // the Windows Search index (search_index.h), made on first use
  std::map<DWORD, std::string> system_messages;  // FormatMessageW texts the session adds (UTF-8)
  // Monitor brightness: physical-monitor handles given out, the displays' writes, DDC/CI's time, WMI.
  std::map<std::uint64_t, PhysicalHandle> physical_handles;
  std::vector<BrightnessWrite> brightness_writes;
  std::int64_t ddc_latency_ms = 40;
  Wmi wmi;
  AudioEndpoint audio;
  std::optional<MediaSession> media;
  PowerStatus power;
  // Input methods: one active for every thread (Windows' default), Win+Space moves to the next.
  std::vector<InputMethod> input_methods{
      {0x08040804, "{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E01}", "{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E02}", 0x0804, ""},
      {0x04090409, "", "", 0x0409, ""}};  // a Chinese (simplified) text service, US English
  std::size_t active_input_method = 0;
  ImeState ime_defaults;                      // threads without their own
  std::map<DWORD, ImeState> ime_states;       // by thread
  std::map<DWORD, std::uint64_t> ime_windows;  // thread → its IME window
  std::map<DWORD, std::uint64_t> ime_contexts;  // thread → its input context (HIMC)
  json key_record = json::array();  // the latest key events: [vk, up]
  std::map<std::string, CallFailure> call_failures;  // by op
  std::uint64_t requests_answered = 0;  // by their handlers (injected failures not counted)
  std::map<std::string, std::uint64_t> requests_by_op;  // the same, by op: where a client's round trips go

  std::map<DWORD, std::shared_ptr<Connection>> event_connections;  // by pid
  std::map<DWORD, int> thread_connections;  // open calling connections by thread id (0: the thread ended)
  bool shutting_down = false;
  bool shutdown_requested = false;
  int session_threads = 0;  // the session's own threads (move storms); its end waits for them
};

using Lock = std::unique_lock<std::mutex>;

// A number in a request that the call's type cannot hold (1e300 for a coordinate, 5e9 for a size):
// the connection answers it as a bad request.
struct NumberOutOfRange : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `v` as T. A 32-bit T takes anything from INT32_MIN to UINT32_MAX by its bits (styles travel as
// unsigned, flags as signed), a 64-bit T anything from INT64_MIN to UINT64_MAX; floating numbers must
// lie inside that range and lose their fraction. A value of another JSON type throws as json does.
template <class T>
T as_number(const json& v, const char* what) {
  if constexpr (std::is_floating_point_v<T>) {
    return v.get<T>();
  } else {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    constexpr bool wide = sizeof(T) == 8;
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      if (!wide && u > 0xFFFFFFFFull) throw NumberOutOfRange(std::string("number out of range: ") + what);
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if (!wide && i < INT32_MIN) throw NumberOutOfRange(std::string("number out of range: ") + what);
      return static_cast<T>(i);
    }
    if (v.is_number_float()) {
      double d = v.get<double>();
      double lo = wide ? -9223372036854775808.0 : -2147483648.0;
      double hi = wide ? 18446744073709551616.0 : 4294967296.0;
      if (!(d >= lo && d < hi)) throw NumberOutOfRange(std::string("number out of range: ") + what);
      return d < 0 ? static_cast<T>(static_cast<std::int64_t>(d)) : static_cast<T>(static_cast<std::uint64_t>(d));
    }
    return v.get<T>();  // not a number: json's own type error
  }
}

// The member `key` of a request object as a number, `fallback` when it is absent or null.
template <class T>
T number(const json& j, const char* key, T fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  return as_number<T>(*it, key);
}

// A member of a request, null when absent (requests come from other processes and may be malformed).
inline const json& field(const json& j, const char* key) {
  static const json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

// ---- helpers shared by the modules (all called with the lock held) ----
std::uint64_t new_hwnd(State& s);
Window* find_window(State& s, std::uint64_t hwnd);
std::uint64_t create_window(State& s, Window w, bool events = true);
void destroy_window(State& s, std::uint64_t hwnd, std::vector<std::uint64_t>* destroyed);
void fire_event(State& s, DWORD event, std::uint64_t hwnd, LONG obj = 0, LONG child = 0);
// Queues an event for a client process (false: no event connection, or dropped/refused).
bool push(State& s, DWORD pid, const json& event, Delivery delivery = Delivery::kDroppable);
// A client whose event queue overflowed: treated as a hung program until it drains.
bool client_overflowed(const State& s, DWORD pid);
// Posts to the window's thread: ERROR_SUCCESS, ERROR_INVALID_WINDOW_HANDLE, or ERROR_NOT_ENOUGH_QUOTA
// when the owner's queue is full.
DWORD post_message(State& s, std::uint64_t hwnd, UINT msg, std::uint64_t w, std::int64_t l);
std::int64_t sim_window_proc(State& s, Window& w, UINT msg, std::uint64_t wp, std::int64_t lp);
// A message the system sends a client's window without waiting, its lParam pointing at the payload's
// record ("windowpos": a WINDOWPOS, "rect": a RECT).
void notify_window_with(State& s, const Window& w, UINT msg, std::uint64_t wp, const char* key, json payload);
void set_visible(State& s, Window& w, bool visible);
// The window and every parent up to the top carry WS_VISIBLE.
bool shown(State& s, const Window& w);
// ShowWindow's commands (false for a command it does not know).
bool show_window(State& s, Window& w, int cmd);
// SetWindowPos: place, size and z-order with the flags' meanings.
struct WindowPos {
  std::int64_t after = 0;  // HWND_TOP 0, HWND_BOTTOM 1, HWND_TOPMOST -1, HWND_NOTOPMOST -2, or a window
  LONG x = 0, y = 0, cx = 0, cy = 0;
  UINT flags = 0;
};
bool move_window(State& s, Window& w, const WindowPos& pos);  // false: the far edge leaves the 32-bit plane
// Rows of `list` (and below, when deep) for enumerations; tid 0: every thread's.
void collect_window_rows(State& s, const std::vector<std::uint64_t>& list, bool deep, DWORD tid, json& rows);
json monitor_json(const Monitor& m);
void set_foreground(State& s, std::uint64_t hwnd);
// ---- messages of client windows ----
// Sends without waiting for an answer (as SendNotifyMessage does): the owner thread handles it before
// its posted messages, also while it waits in a call. Nothing for the session's own programs.
void notify_window(State& s, const Window& w, UINT msg, std::uint64_t wp, std::int64_t lp);
// The capture moves to `hwnd` (0: released); the window that loses it hears WM_CAPTURECHANGED.
void set_capture(State& s, std::uint64_t hwnd);
// The visible window under the point, children before their parent, inside its region when it has one
// (WindowFromPoint, and where mouse input goes without capture).
std::uint64_t window_at(State& s, win::POINT p);
void zorder_place(State& s, Window& w, std::int64_t after);
void end_process(State& s, DWORD pid, DWORD code);
DWORD new_sim_process(State& s, const std::string& name, const std::string& image);
std::uint64_t open_process_handle(State& s, DWORD pid, const Connection& owner, DWORD access = win::PROCESS_ALL_ACCESS);
// Another process's memory (memory.cpp): a new region of `size` bytes (its base), a region released by
// its base, and copies that stop at the first unmapped byte (the count copied; a write is all or nothing).
std::uint64_t alloc_memory(State& s, DWORD pid, std::uint64_t size);
bool free_memory(State& s, DWORD pid, std::uint64_t base);
std::size_t read_memory(State& s, DWORD pid, std::uint64_t address, std::size_t size, std::uint8_t* out);
bool write_memory(State& s, DWORD pid, std::uint64_t address, const std::uint8_t* bytes, std::size_t size);
bool close_process_handle(State& s, std::uint64_t handle);  // false: no such handle
// The handles a client held: all of a process when its event connection ends; those of one connection
// when its process never attached.
void close_handles_of_process(State& s, DWORD owner_pid);
void close_handles_of_connection(State& s, const Connection& owner);
std::string rect_json_str(const RECT& r);
json rect_json(const RECT& r);
RECT rect_from(const json& j);
Monitor* monitor_of_rect(State& s, const RECT& r, DWORD flags);
// Recomputes every monitor's work area from the taskbars and the AppBars; when one changed, every
// AppBar but `changed_by` hears ABN_POSCHANGED (the result says whether they did).
bool recompute_work_areas(State& s, std::uint64_t changed_by = 0);
RECT virtual_screen(const State& s);  // the union of the monitors
void start_explorer(State& s);
void stop_explorer(State& s, bool broadcast_later);
void broadcast_taskbar_created(State& s);
void layout_taskbars(State& s);
void set_taskbar_edge(State& s, UINT edge);
// Explorer loses one positioned bar's strip (no restart, no message to that bar); the bar stays registered.
bool forget_app_bar(State& s, std::uint64_t hwnd);
std::uint64_t add_monitor(State& s, RECT rect, double scale);
// Display changes (displays.cpp): a monitor's rectangle or scale changed in place, another monitor made
// primary (every coordinate moves with it), a monitor removed (its windows go to the primary one),
// each followed by the work areas, ABN_POSCHANGED to every AppBar and WM_DISPLAYCHANGE to every
// top-level window; show desktop (Win+D), which minimises every normal window and, again, brings them
// back (the result: whether the desktop is now shown). False: no such monitor (or the primary removed).
bool change_monitor(State& s, std::uint64_t id, const RECT& rect, double scale);
bool make_primary(State& s, std::uint64_t id);
bool remove_monitor(State& s, std::uint64_t id);
void announce_added_monitor(State& s);
// A top-level window that a move took onto a monitor of another scale from `from`, where it stood
// before, hears WM_DPICHANGED with its size at the new scale (the session's own programs take it).
void follow_monitor_scale(State& s, Window& w, const RECT& from);
bool toggle_show_desktop(State& s);
json app_bar_message(State& s, const json& req);
json notify_icon(State& s, DWORD pid, const json& req, DWORD* error);
json window_row(const Window& w);
// Popup menus: the one open menu (opening ends the one before), clicks on it, its end (posted to the
// tracking thread) and where its items lie.
std::uint64_t open_popup_menu(State& s, PopupMenu m, int x, int y, UINT flags);  // the menu's serial
json popup_menu_json(const PopupMenu& m);
bool popup_item_choosable(const PopupItem& i);
void popup_menu_input(State& s, DWORD mouse_flags);
void end_popup_menu(State& s, std::uint64_t chosen);
void drop_popup_menu_of(State& s, DWORD pid);
RECT popup_item_rect(const PopupMenu& m, size_t index);
std::string menu_label(const std::string& text);  // without the & of mnemonics
void deliver_input(State& s, const json& req);
void set_key_down(State& s, int vk, bool down);
// Rewrites the focus page from the state; called (state lock held) wherever the foreground, focus,
// capture, cursor, the active input method or an IME state or window changes.
void publish_focus(State& s);
// After every change to file_attributes or the files' reparse tags and listing faults: clients then
// ask again which folders hold any.
void file_records_changed(State& s);
// Clients keep answers to read-only window, monitor and device queries while these counts stand still:
// every change to a window, monitor or device raises the first (the state lock held, before the
// changing request is answered), a change of z-order or of the topmost band only the second.
void window_facts_changed(State& s);
// After every process's end and at shutdown: waits kept by clients on the page ask again.
void process_ends_changed(State& s);
void window_order_changed(State& s);
// A change that others may hear of before it ends (a message sent with the lock released, an event
// pushed): opened before its first step and counted when it ends; clients keep no answers meanwhile.
void window_change_begin(State& s);
void window_change_end(State& s, bool order_only = false);
struct WindowChange {
  explicit WindowChange(State& s) : s_(s) { window_change_begin(s_); }
  ~WindowChange() { window_change_end(s_); }
  WindowChange(const WindowChange&) = delete;
  WindowChange& operator=(const WindowChange&) = delete;

 private:
  State& s_;
};

// The desktop's icons as the view draws them: one per entry of the Desktop folders, in columns of
// 76 × 76 pixels with 2 pixels around each, from the top left of the primary monitor's work area.
struct DesktopIcon {
  std::string name;
  RECT rect{};
};
std::vector<DesktopIcon> desktop_icons(State& s);

// UI Automation's element trees over the windows (uia.cpp). An element is a window ("w:<hwnd>") or
// an item a window's provider shows ("i:<hwnd>:<id>"). A provider serves the windows `serves`
// accepts and lists their items; later trees (the taskbar's and the notification area's buttons)
// are further providers.
struct UiaItem {
  std::string id;
  int control_type = 0;
  std::string class_name, name, automation_id, help_text, item_status;
  RECT rect{};
  bool invokable = false;
  bool offscreen = false;
  std::uint64_t native = 0;  // NativeWindowHandle (0: none)
  json runtime_id;           // null: the window's id with the item's position
};
struct UiaProvider {
  bool (*serves)(State& s, const Window& w);
  std::vector<UiaItem> (*items)(State& s, const Window& w);
  // What Invoke does besides being recorded (null: nothing more).
  void (*invoke)(State& s, const Window& w, const std::string& item_id);
};
struct UiaNode {
  std::string key;
  std::uint64_t hwnd = 0;  // the window, or the window showing the item
  int control_type = 0;
  std::string class_name, name, automation_id, help_text, item_status;
  RECT rect{};
  DWORD pid = 0;
  json runtime_id;
  bool invokable = false;
  bool offscreen = false;
  std::uint64_t native = 0;
};
// Invoke on an element: recorded, and the provider's action for an item.
void uia_invoke(State& s, const UiaNode& n);
std::string uia_window_key(std::uint64_t hwnd);
// The taskbar's buttons: the windows it shows one for, and the group a window's button belongs to
// (its AppUserModelID, else its program's image).
bool on_taskbar(State& s, const Window& w);
// After the pointer moved: one WM_MOUSELEAVE to each tracking window it is no longer over.
void check_mouse_leave(State& s);
// Click activation: the top-level window a button press on `w` is to ask about (0: none, it is active
// already), and the activation itself (unless WS_EX_NOACTIVATE or disabled), which no foreground lock
// stops (it is input).
std::uint64_t click_activation_root(State& s, const Window& w);
void activate_on_click(State& s, std::uint64_t root);
std::string taskbar_group_key(State& s, const Window& w);
std::optional<UiaNode> uia_node(State& s, const std::string& key);
std::optional<std::string> uia_parent(State& s, const std::string& key);  // none at the root
std::vector<std::string> uia_children(State& s, const std::string& key);
std::string uia_element_at(State& s, win::POINT p);
// The element's property for a condition (UIA_*PropertyId); null for one it does not have.
json uia_property(const UiaNode& n, int property);

// The notification area (tray.cpp): the promoted icons' buttons on the primary taskbar, in order
// (an index into State::tray each), and the pictures a taskbar shows.
struct TrayButton {
  std::size_t index = 0;
  RECT rect{};
};
std::vector<TrayButton> tray_buttons(State& s);
RECT promoted_icons_area(const RECT& taskbar);  // where the promoted icons stand on a taskbar
struct TrayPicture {
  RECT rect{};
  std::uint64_t icon = 0;
  std::size_t index = 0;  // into State::tray
};
std::vector<TrayPicture> tray_pictures(State& s, std::uint64_t taskbar);
std::vector<TrayPicture> overflow_pictures(State& s);  // where the shown flyout has its icons
// Explorer tells the icon's owner of a click (its callback message, in the icon's version's form).
bool click_tray_icon(State& s, TrayIcon& icon, UINT mouse_message);
// UI Automation's items of the taskbar: a "NotifyItemIcon" button per promoted icon and the system
// buttons (chevron, volume, clock); none while the taskbar is hidden or transparent to the mouse.
bool serves_taskbar(State& s, const Window& w);
std::vector<UiaItem> taskbar_items(State& s, const Window& w);
void invoke_taskbar_item(State& s, const Window& w, const std::string& item_id);
// The overflow flyout ("TopLevelWindowForOverflowXamlIsland") lists the unpromoted icons while shown;
// the chevron toggles it. Adds, changes and deletes of icons fire object events on the toolbar.
bool serves_overflow(State& s, const Window& w);
std::vector<UiaItem> overflow_items(State& s, const Window& w);
void toggle_overflow(State& s);
bool overflow_refuses_hide(State& s, const Window& w);
bool overflow_refuses_show(State& s, const Window& w);
// Start (the Windows key alone) and Quick Settings (Win+A): a press opens its window in front, hiding
// the other, or closes it when it is open.
void toggle_start_menu(State& s);
void toggle_quick_settings(State& s);
void fire_tray_event(State& s, DWORD event, std::size_t index);
// Explorer's promoted-icons toolbar and its messages (TB_BUTTONCOUNT, TB_GETBUTTON, TB_GETITEMRECT),
// which write their records into Explorer's memory at the lParam address.
bool is_tray_toolbar(State& s, const Window& w);
std::int64_t tray_toolbar_message(State& s, Window& bar, UINT msg, std::uint64_t wp, std::int64_t lp);

// Session folders and environment.
void make_session_folders(State& s);
json session_environment(const State& s);
std::string windows_to_host(const State& s, const std::string& windows_path);  // no case lookup

// Desktop view (HTTP on loopback); returns the bound port or -1.
int start_desktop_view(State& s, int port, std::string* error);
void stop_desktop_view(State& s);
std::string render_desktop_html(State& s);
// Captures the desktop view once its pages have settled and, when `until_shown` names a window title,
// once such a top-level window is visible.
base::Status screenshot(State& s, const std::string& png_path, const std::string& until_shown = "");

}  // namespace winsim
