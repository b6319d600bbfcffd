// winsim: serves a simulated Windows session, or sends control requests to a running one.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/sim.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"

namespace {

using json = nlohmann::json;

// Runs a simulated Windows session or acts as a command-line client of one, depending on the first
// argument. On the serving side, serve keeps the process alive until the session ends by a request
// or a signal. On the client side, main passes the words to request_for, which builds one JSON
// object, sends it over a connection and prints the reply. The commands color-mode, shortcut and
// taskbar-pins skip the JSON step and call session helpers directly once connected. Exit status 2
// means the command line was not understood, 1 that starting, connecting or the command itself
// failed.
const char* kUsage =
    "usage:\n"
    "  winsim serve [--socket PATH] [--root DIR] [--http PORT | --no-http] [--width W] [--height H]\n"
    "               [--scale S] [--user NAME] [--no-explorer] [--no-tray-notify]\n"
    "  winsim [--socket PATH] COMMAND ...   (the socket defaults to $WINSIM_SOCKET)\n"
    "commands:\n"
    "  state | shutdown | screenshot FILE.png [--until-shown TITLE]\n"
    "  explorer-hung on|off | explorer-restart [--no-broadcast] [--workerw] | explorer-stop | explorer-start\n"
    "  end-session [--logoff] [--force]   (asks and tells every attached program, then ends them)\n"
    "  monitor-add X Y W H [SCALE] | monitor-remove ID | monitor-set ID [X Y W H] [SCALE] | monitor-primary ID\n"
    "  show-desktop\n"
    "  program-start NAME TITLE | program-exit PID [CODE] | program-hung PID on|off\n"
    "  close-window HWND | fullscreen HWND on|off | title HWND TEXT\n"
    "  mouse X Y [down|up|rdown|rup] | key VK down|up | tray-click HWND ID\n"
    "  toolbar-faults [--hung] [--corrupt] [--buttons N]   (the promoted-icons toolbar; none: all off)\n"
    "  menu | menu-choose ID|TEXT | menu-dismiss   (the open popup menu)\n"
    "  location [--access allowed|denied|unspecified|N] [--status ready|initializing|no-data|disabled|\n"
    "           not-initialized|not-available|N] [--fix LAT,LON[,ALT] | --no-fix] [--fix-age MS]\n"
    "           [--new-fix LAT,LON[,ALT]] [--fix-delay MS|never] [--prompt MS|never]\n"
    "           [--status-after-timeout STATUS] [--fail STEP=HRESULT ...]   (the location service)\n"
    "  location-answer allowed|denied|unspecified|N | location-clock manual|real|+MS | location-state\n"
    "  system-message CODE TEXT   (FormatMessageW's text for a code)\n"
    "  color-mode light|dark   (the apps' colour mode, with the settings-change broadcast)\n"
    "  shortcut LNK TARGET [AUMID]   (a shortcut file, its folders made)\n"
    "  taskbar-pins [NAME.lnk=TARGET | aumid:ID=NAME] ...   (pinned shortcuts and packaged applications,\n"
    "               and the pin index naming them)\n"
    "  fail-calls OP COUNT CODE   (the next COUNT requests OP fail with CODE; COUNT 0 ends it)\n"
    "  ime-state [--tid TID] [--closed] [--alphanumeric] [--no-window] [--no-context] [--hang open|mode ...]\n"
    "            (a thread's IME, every thread's without --tid)\n"
    "  call JSON   (a raw request, see platform/winsim/README.md)\n";

// Parses the options, starts the session, announces it on standard output and then blocks until it
// ends. The order matters: signals are blocked before the session starts, and the signal thread is
// joined last because it refers to locals of this function.
int serve(const std::vector<std::string>& args) {
  winsim::Options o;
  o.http_port = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // Takes the value after the current option and moves i onto it, so the loop does not read that
    // value as an option. It exits the process itself because a lambda cannot return from serve.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::cerr << "winsim: " << args[i] << " needs a value\n";
        std::exit(2);
      }
      return args[++i];
    };
    // Bound before next() moves i, so it keeps naming the option while its value is read.
    const std::string& a = args[i];
    if (a == "--socket") o.socket_path = next();
    else if (a == "--root") o.root = next();
    else if (a == "--http") o.http_port = std::atoi(next().c_str());
    else if (a == "--no-http") o.http_port = -1;
    else if (a == "--width") o.width = std::atoi(next().c_str());
    else if (a == "--height") o.height = std::atoi(next().c_str());
    else if (a == "--scale") o.scale = std::atof(next().c_str());
    else if (a == "--user") o.user = next();
    else if (a == "--no-explorer") o.explorer = false;
    else if (a == "--no-tray-notify") o.tray_notify_window = false;
    else {
      std::cerr << "winsim: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  // SIGINT and SIGTERM end the session as a "shutdown" request does; they are taken by one thread
  // with sigtimedwait, so every other thread runs with them blocked. A second signal while the
  // session winds down ends the process at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A new thread inherits the signal mask of the thread that creates it. Blocking here, before
  // winsim::serve, covers threads started from now on; blocked later, a signal could reach one of
  // them and kill the process by its default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto running = winsim::serve(o);
  if (!running) {
    std::cerr << "winsim: " << running.error() << "\n";
    return 1;
  }
  std::cout << "socket: " << running->socket_path() << "\n"
            << "root: " << running->root() << "\n";
  if (running->http_port() > 0) std::cout << "http: " << running->view_url() << "\n";
  // std::endl flushes, so a program reading this output through a pipe sees the socket, root and
  // address lines as soon as the session is up.
  std::cout << "ready" << std::endl;
  std::atomic<bool> ended{false};
  std::mutex stop_mu;
  bool stopping = false;  // the session is being stopped: the signal thread leaves it alone
  // The first signal asks for a shutdown, which lets wait() below return. The next one leaves at
  // once with 128 plus the signal number: 130 for SIGINT, 143 for SIGTERM.
  std::thread signals([&] {
    bool asked = false;
    while (!ended) {
      // Waits 100 ms at a time, so the loop notices ended even when no signal arrives; the join at
      // the end therefore takes about that long at most.
      timespec step{0, 100'000'000};
      int sig = sigtimedwait(&set, nullptr, &step);
      // A timeout or an interrupted wait returns -1 and just leads to another look at ended.
      if (sig <= 0) continue;
      if (asked) std::_Exit(128 + sig);
      asked = true;
      // The lock is held across request_shutdown, so the main thread cannot move *running away in
      // the middle of the call.
      std::lock_guard lock(stop_mu);
      if (!stopping) running->request_shutdown();
    }
  });
  running->wait();
  {
    // From here on the signal thread no longer touches running, which the next step leaves moved
    // from. It still takes signals, so a second one can end a teardown that hangs.
    std::lock_guard lock(stop_mu);
    stopping = true;
  }
  { winsim::Running stopped = std::move(*running); }  // clients closed, threads joined, socket removed
  // Set only after the teardown, so that the signal thread keeps listening while the teardown
  // runs.
  ended = true;
  signals.join();
  return 0;
}

// Turns an access word into its number; other text is read as a decimal number, and text that is
// no number gives 0, the same as unspecified.
int access_number(const std::string& t) {
  if (t == "unspecified") return 0;
  if (t == "allowed") return 1;
  if (t == "denied") return 2;
  return std::atoi(t.c_str());
}

// The position in the table is the number sent, so the order of the names must not change:
// "disabled" gives 3. Other text is read as a decimal number.
int status_number(const std::string& t) {
  static const char* names[] = {"ready", "initializing", "no-data", "disabled", "not-initialized", "not-available"};
  for (int i = 0; i < 6; ++i)
    if (t == names[i]) return i;
  return std::atoi(t.c_str());
}

json fix_of(const std::string& t) {
  double v[3] = {0, 0, 0};
  std::sscanf(t.c_str(), "%lf,%lf,%lf", &v[0], &v[1], &v[2]);
  return {{"lat", v[0]}, {"lon", v[1]}, {"alt", v[2]}};
}

// Only the options given change; the session keeps the rest of the service as it was.
json location_request(const std::vector<std::string>& a) {
  // Builds the request from the words after the command name. A null result tells main that an
  // option was not recognised; it then prints the usage and sends nothing.
  json r{{"op", "sim.location"}};
  json failures = json::object();
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    // Read ahead without moving i, since --no-fix takes no value; the options that do take one
    // share the step at the end of the loop.
    const std::string v = i + 1 < a.size() ? a[i + 1] : std::string();
    auto number_or_never = [&](const std::string& t) { return t == "never" ? json("never") : json(std::strtoll(t.c_str(), nullptr, 0)); };
    if (o == "--no-fix") {
      // An explicit null is different from leaving the key out: it is sent to say there is no fix,
      // while an absent key says nothing about the fix.
      r["fix"] = nullptr;
      continue;
    }
    if (o == "--access") r["access"] = access_number(v);
    else if (o == "--status") r["status"] = status_number(v);
    else if (o == "--status-after-timeout") r["status_after_timeout"] = status_number(v);
    else if (o == "--fix") r["fix"] = fix_of(v);
    else if (o == "--fix-age") r["fix_age_ms"] = std::strtoll(v.c_str(), nullptr, 0);
    else if (o == "--new-fix") r["new_fix"] = fix_of(v);
    else if (o == "--fix-delay") r["fix_delay"] = number_or_never(v);
    else if (o == "--prompt") r["prompt"] = number_or_never(v);
    else if (o == "--fail" && v.find('=') != std::string::npos)
      failures[v.substr(0, v.find('='))] = static_cast<std::int32_t>(std::strtoul(v.substr(v.find('=') + 1).c_str(), nullptr, 0));
    else return nullptr;
    // Skips the value just used.
    ++i;
  }
  // Joined after the loop so that --fix and --fix-age may come in either order: with "--fix-age
  // 5000 --fix 48.1,11.5" the fix object gains age_ms 5000. The top-level key is only a holding
  // place and is removed before sending.
  if (r.contains("fix") && r["fix"].is_object() && r.contains("fix_age_ms")) r["fix"]["age_ms"] = r["fix_age_ms"];
  r.erase("fix_age_ms");
  if (!failures.empty()) r["failures"] = failures;
  return r;
}

// Maps one command line to one request object, or to null when the command or its form is not
// known. The list must not be empty, as a[0] is read unchecked; main sees to that. In the braces,
// a list made of pairs that start with a string becomes a JSON object, and a list of plain numbers
// becomes an array.
json request_for(const std::vector<std::string>& a) {
  // A missing argument reads as an empty string, and so as 0 through num, instead of running past
  // the end.
  auto arg = [&](size_t i) -> std::string { return i < a.size() ? a[i] : std::string(); };
  // Base 0 accepts decimal and 0x-prefixed hexadecimal, handy for window handles, but a leading 0
  // means octal: "010" is 8.
  auto num = [&](size_t i) { return std::strtoll(arg(i).c_str(), nullptr, 0); };
  const std::string& c = a[0];
  if (c == "state") return {{"op", "sim.state"}};
  if (c == "shutdown") return {{"op", "sim.shutdown"}};
  if (c == "screenshot") {
    json r{{"op", "screenshot"}, {"path", arg(1)}};
    if (arg(2) == "--until-shown") r["until_shown"] = arg(3);
    return r;
  }
  // Anything but "off", even no word at all, counts as on; program-hung and fullscreen work the
  // same way.
  if (c == "explorer-hung") return {{"op", "sim.explorer_hung"}, {"hung", arg(1) != "off"}};
  if (c == "end-session") {
    json r{{"op", "sim.end_session"}, {"logoff", false}, {"force", false}};
    for (std::size_t i = 1; i < a.size(); ++i) {
      if (a[i] == "--logoff") r["logoff"] = true;
      else if (a[i] == "--force") r["force"] = true;
      else return nullptr;
    }
    return r;
  }
  if (c == "explorer-restart") {
    json r{{"op", "sim.explorer_restart"}, {"broadcast", true}};
    for (size_t i = 1; i < a.size(); ++i) {
      if (a[i] == "--no-broadcast") r["broadcast"] = false;
      if (a[i] == "--workerw") r["host"] = "WorkerW";
    }
    return r;
  }
  if (c == "explorer-stop") return {{"op", "sim.explorer_stop"}};
  if (c == "explorer-start") return {{"op", "sim.explorer_start"}};
  // The command takes a position and a size, while the request carries edges: "monitor-add 1920 0
  // 1280 720" sends the rect 1920, 0, 3200, 720, with scale 1.0 because none was given.
  if (c == "monitor-add")
    return {{"op", "sim.add_monitor"}, {"rect", {num(1), num(2), num(1) + num(3), num(2) + num(4)}},
            {"scale", a.size() > 5 ? std::atof(arg(5).c_str()) : 1.0}};
  if (c == "monitor-remove") return {{"op", "sim.remove_monitor"}, {"monitor", num(1)}};
  if (c == "monitor-set") {
    json r{{"op", "sim.set_monitor"}, {"monitor", num(1)}};
    // The number of words, command name included, decides what is sent. "monitor-set 2 1.5" has
    // three and sets only the scale; "monitor-set 2 0 0 800 600" has six and sets only the rect; a
    // seventh word adds the scale.
    if (a.size() > 5) r["rect"] = {num(2), num(3), num(2) + num(4), num(3) + num(5)};
    if (a.size() == 3 || a.size() > 6) r["scale"] = std::atof(arg(a.size() == 3 ? 2 : 6).c_str());
    return r;
  }
  if (c == "monitor-primary") return {{"op", "sim.set_primary_monitor"}, {"monitor", num(1)}};
  if (c == "show-desktop") return {{"op", "sim.show_desktop"}};
  if (c == "program-start")
    return {{"op", "sim.start_program"}, {"name", arg(1)}, {"title", arg(2)}, {"rect", {200, 150, 1000, 750}}};
  if (c == "program-exit") return {{"op", "sim.exit_program"}, {"pid", num(1)}, {"code", num(2)}};
  if (c == "program-hung") return {{"op", "sim.set_program_hung"}, {"pid", num(1)}, {"hung", arg(2) != "off"}};
  if (c == "close-window") return {{"op", "sim.close_window"}, {"hwnd", num(1)}};
  if (c == "fullscreen") return {{"op", "sim.set_fullscreen"}, {"hwnd", num(1)}, {"fullscreen", arg(2) != "off"}};
  if (c == "title") return {{"op", "sim.set_title"}, {"hwnd", num(1)}, {"title", arg(2)}};
  if (c == "mouse") {
    unsigned flags = 0x8001;  // MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE
    // The button bits are added to the move, so one request both places the pointer and presses:
    // "mouse 100 200 down" sends flags 0x8003. Without a button word the pointer only moves.
    if (arg(3) == "down") flags |= 0x2;
    if (arg(3) == "up") flags |= 0x4;
    if (arg(3) == "rdown") flags |= 0x8;
    if (arg(3) == "rup") flags |= 0x10;
    return {{"op", "sim.input"}, {"mouse", {{"x", num(1)}, {"y", num(2)}, {"flags", flags}}}};
  }
  // Flag 2 is KEYEVENTF_KEYUP; any word other than "up" sends a key press.
  if (c == "key") return {{"op", "sim.input"}, {"key", {{"vk", num(1)}, {"flags", arg(2) == "up" ? 2 : 0}}}};
  if (c == "tray-click") return {{"op", "sim.click_tray_icon"}, {"hwnd", num(1)}, {"id", num(2)}};
  if (c == "toolbar-faults") {
    json r{{"op", "sim.toolbar_faults"}};
    for (size_t i = 1; i < a.size(); ++i) {
      // Only the faults named are put in the request; with no options it holds the op alone, which
      // the usage text describes as turning them all off.
      if (a[i] == "--hung") r["hung"] = true;
      else if (a[i] == "--corrupt") r["corrupt"] = true;
      else if (a[i] == "--buttons" && i + 1 < a.size()) r["buttons"] = num(++i);
      else return nullptr;
    }
    return r;
  }
  if (c == "menu") return {{"op", "sim.popup_menu"}};
  if (c == "menu-choose") {
    char* end = nullptr;
    long long id = std::strtoll(arg(1).c_str(), &end, 0);
    if (!arg(1).empty() && end && *end == 0) return {{"op", "sim.choose_popup_menu_item"}, {"id", id}};
    return {{"op", "sim.choose_popup_menu_item"}, {"text", arg(1)}};
  }
  if (c == "menu-dismiss") return {{"op", "sim.dismiss_popup_menu"}};
  if (c == "location") return location_request(a);
  if (c == "location-answer") return {{"op", "sim.location_answer_prompt"}, {"access", access_number(arg(1))}};
  if (c == "location-clock") {
    if (arg(1) == "manual" || arg(1) == "real") return {{"op", "sim.location_clock"}, {"manual", arg(1) == "manual"}};
    // The plus sign is skipped before parsing, so "+500" advances by 500.
    if (!arg(1).empty() && arg(1)[0] == '+') return {{"op", "sim.location_clock"}, {"advance", std::strtoll(arg(1).c_str() + 1, nullptr, 0)}};
    return nullptr;
  }
  if (c == "location-state") return {{"op", "sim.location_state"}};
  if (c == "system-message") return {{"op", "sim.system_message"}, {"code", num(1)}, {"text", arg(2)}};
  if (c == "fail-calls") return {{"op", "sim.fail_calls"}, {"name", arg(1)}, {"count", num(2)}, {"code", num(3)}};
  if (c == "ime-state") {
    json r{{"op", "sim.set_ime_state"}, {"hangs", 0}};
    unsigned hangs = 0;
    for (size_t i = 1; i < a.size(); ++i) {
      // Each option adds its own key, so a property not mentioned is absent from the request. The
      // exception is hangs, which is sent in any case.
      if (a[i] == "--tid") r["tid"] = num(++i);
      if (a[i] == "--closed") r["open"] = false;
      if (a[i] == "--alphanumeric") r["conversion"] = 0;
      if (a[i] == "--no-window") r["window"] = false;
      if (a[i] == "--no-context") r["context"] = false;
      // One bit per IME query, at the position given by the query's number. The option is repeated
      // for more than one: "--hang open --hang mode" gives 32 | 2 = 34.
      if (a[i] == "--hang") hangs |= arg(++i) == "open" ? 1u << 5 : 1u << 1;  // IMC_GETOPENSTATUS, IMC_GETCONVERSIONMODE
    }
    r["hangs"] = hangs;
    return r;
  }
  // With exceptions turned off, bad JSON yields a discarded value. That is not an object, so main
  // reports it as malformed, as it does valid JSON of another kind such as an array.
  if (c == "call") return json::parse(arg(1), nullptr, false);
  return nullptr;
}

// Shortcuts in the user's pinned-shortcut folder and registered packaged applications, all named by
// the taskbar's pin index.
base::Status set_taskbar_pins(const std::vector<std::string>& specs) {
  // Collects the pins in the order given and hands them over in one call at the end. The calls
  // here act on a session, so main connects first. An error in one spec returns before the pin
  // index is set; what earlier specs already wrote or registered is not undone here.
  std::vector<win::sim::TaskbandPin> pins;
  char16_t appdata[1024] = {};
  win::GetEnvironmentVariableW(u"APPDATA", appdata, 1024);
  const std::u16string folder = std::u16string(appdata) + u"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
  for (const std::string& spec : specs) {
    // Splits at the first equals sign, so a target or display name may itself contain one, but the
    // part before it may not.
    const size_t eq = spec.find('=');
    if (eq == std::string::npos) return base::err("taskbar-pins: expected NAME.lnk=TARGET or aumid:ID=NAME: " + spec);
    const std::u16string left = win::text::wide(spec.substr(0, eq)), right = win::text::wide(spec.substr(eq + 1));
    if (spec.rfind("aumid:", 0) == 0) {
      // Drops "aumid:", six ASCII characters and so six UTF-16 units as well:
      // "aumid:Calc.App=Calculator" registers the id Calc.App under the name Calculator.
      const std::u16string id = left.substr(6);
      if (auto st = win::sim::register_packaged_app(id, right); !st) return st;
      // A pin fills one of its two fields, the shortcut's file name or the application id, and
      // leaves the other empty.
      pins.push_back({u"", id});
    } else {
      win::sim::Shortcut link;
      link.target = right;
      if (auto st = win::sim::write_shortcut((folder + u"\\" + left).c_str(), link); !st) return st;
      pins.push_back({left, u""});
    }
  }
  return win::sim::set_taskband_favorites(pins);
}

}  // namespace

// Tries the cases in a fixed order: help, serve, a leading --socket, the commands that call
// helpers directly, and finally those sent as JSON. The first two come before --socket is removed,
// since serve reads a --socket option of its own.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "serve") return serve({args.begin() + 1, args.end()});
  std::string socket;
  // Recognised only in front of the command. It is removed together with its value so that args[0]
  // is the command from here on, which is why emptiness is tested again below.
  if (args[0] == "--socket" && args.size() >= 2) {
    socket = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // The shape is checked along with the name. With wrong arguments the command falls through to
  // request_for, which does not know it, and ends in the usage message with status 2. The shortcut
  // command behaves likewise.
  if (args[0] == "color-mode" && args.size() == 2 && (args[1] == "light" || args[1] == "dark")) {
    auto session = win::connect(win::SessionOptions{socket, "winsim.exe", "C:\\Windows\\System32\\winsim.exe"});
    if (!session) {
      std::cerr << "winsim: " << session.error() << "\n";
      return 1;
    }
    if (auto st = win::sim::set_system_color_mode(args[1] == "light"); !st) {
      std::cerr << "winsim: " << st.error() << "\n";
      return 1;
    }
    std::cout << "true\n";
    return 0;
  }
  if (args[0] == "shortcut" && (args.size() == 3 || args.size() == 4)) {
    auto session = win::connect(win::SessionOptions{socket, "winsim.exe", "C:\\Windows\\System32\\winsim.exe"});
    if (!session) {
      std::cerr << "winsim: " << session.error() << "\n";
      return 1;
    }
    win::sim::Shortcut link;
    link.target = win::text::wide(args[2]);
    if (args.size() == 4) link.app_user_model_id = win::text::wide(args[3]);
    const std::u16string path = win::text::wide(args[1]);
    // The folders come first, so that the shortcut has a place to be written to.
    win::file::create_folders(win::file::parent_folder(path));
    if (auto st = win::sim::write_shortcut(path.c_str(), link); !st) {
      std::cerr << "winsim: " << st.error() << "\n";
      return 1;
    }
    std::cout << "true\n";
    return 0;
  }
  if (args[0] == "taskbar-pins") {
    auto session = win::connect(win::SessionOptions{socket, "winsim.exe", "C:\\Windows\\System32\\winsim.exe"});
    if (!session) {
      std::cerr << "winsim: " << session.error() << "\n";
      return 1;
    }
    if (auto st = set_taskbar_pins({args.begin() + 1, args.end()}); !st) {
      std::cerr << "winsim: " << st.error() << "\n";
      return 1;
    }
    std::cout << "true\n";
    return 0;
  }
  json req = request_for(args);
  // Checked before connecting, so a mistyped command is reported with status 2 even when no
  // session is running.
  if (!req.is_object()) {
    std::cerr << "winsim: unknown command or malformed request: " << args[0] << "\n" << kUsage;
    return 2;
  }
  auto session = win::connect(win::SessionOptions{socket, "winsim.exe", "C:\\Windows\\System32\\winsim.exe"});
  if (!session) {
    std::cerr << "winsim: " << session.error() << "\n";
    return 1;
  }
  auto reply = win::sim::control(req.dump());
  if (!reply) {
    std::cerr << "winsim: " << reply.error() << "\n";
    return 1;
  }
  std::cout << *reply << "\n";
  // The reply is printed in any case, but a bare null or false also makes the status 1, so a
  // script can test the outcome without parsing the text.
  return *reply == "null" || *reply == "false" ? 1 : 0;
}
