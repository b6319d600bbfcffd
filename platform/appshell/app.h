// The application shell's core: the builder (plugins in order, managed state, the command handler, the
// window-event handler, the setup hook), the UI-thread event loop, commands from pages with exactly one
// reply each, events to all windows or one label, and exit/restart. Usable from any thread unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/event_table.h"
#include "base/result.h"
#include "platform/appshell/context.h"
#include "platform/appshell/window.h"

namespace appshell {

// The one answer slot of a command call. Copies share the slot: the first answer wins, later ones
// return false and are dropped. A slot whose last copy dies unanswered answers the page with an error
// text, so a page never waits forever for a call the program forgot.
class Responder {
 public:
  Responder() = default;
  bool resolve(const nlohmann::json& value);          // success: the value's compact JSON
  bool resolve_json_text(std::string compact_json);   // success: JSON text already serialised
  bool resolve_bytes(std::vector<std::uint8_t> bytes);  // success: binary data for the page
  bool reject(std::string text);                      // error: a JSON string holding the text
  bool answered() const;

  struct Slot;
  std::shared_ptr<Slot> slot;
};

// One call of a named command from a page, as the shell hands it to the program.
struct CommandCall {
  std::string name;                                // compared byte for byte
  nlohmann::json args = nlohmann::json::object();  // the named camelCase arguments
  std::optional<std::vector<std::uint8_t>> bytes;  // set instead of args for a raw byte payload
  Window window;                                   // the calling web-view window
  Responder reply;
};

// Returns true when it took the call (and will answer it exactly once), false to decline it; a declined
// call is answered "Command " + name + " not found" by the shell. Called on the UI thread.
using CommandHandler = std::function<bool(CommandCall&)>;

enum class RunEventKind { Ready, Exit };
struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  int exit_code = 0;
};
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

// Called once on the UI thread when the loop is first ready, after the declared windows exist;
// an error stops start-up.
using SetupHook = std::function<base::Status(const AppHandle&)>;

// A plugin: set up in registration order before the setup hook, told of the exit after the run handler.
struct Plugin {
  std::string name;
  std::function<base::Status(const AppHandle&)> setup;
  std::function<void(const AppHandle&)> on_exit;
  // Early check made by build() before anything else; returning false ends start-up with exit code 0
  // (the single-instance guard hands the arguments to the running instance this way).
  std::function<bool(const Context&)> before_build;
};

struct Builder {
  std::vector<Plugin> plugins;
  std::map<std::type_index, std::shared_ptr<void>> state;
  CommandHandler invoke_handler;
  CommandHandler any_thread_handler;
  WindowEventHandler window_event_handler;
  SetupHook setup_hook;

  Builder& plugin(Plugin p) {
    plugins.push_back(std::move(p));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  Builder& invoke(CommandHandler h) {
    invoke_handler = std::move(h);
    return *this;
  }
  // Offered a call on the network thread that read it, before the UI thread, when none of the socket's
  // earlier calls waits for or runs on the UI thread: it takes (true) only a call it can hand on at once
  // without the UI thread, answering it exactly once; a call it leaves (false) goes to `invoke_handler`.
  Builder& invoke_from_any_thread(CommandHandler h) {
    any_thread_handler = std::move(h);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler h) {
    window_event_handler = std::move(h);
    return *this;
  }
  Builder& setup(SetupHook h) {
    setup_hook = std::move(h);
    return *this;
  }
};

// Builds the application: starts the page server and prepares the declared windows (created when the
// loop runs). Fails with a text; a plugin's before_build may also end the process (see Plugin).
base::Result<AppHandle> build(Builder builder, Context context);

// Runs the event loop on the calling thread (which becomes the UI thread) until exit() is asked;
// returns the exit code. Ready is delivered once after the setup hook, Exit once before run returns.
// Attached to a simulated session, the loop is the thread's message queue (GetMessageW).
int run(const AppHandle& app, RunEventHandler handler);

// Posts a closure to the UI thread; closures run in posting order. Refused with a text once the loop
// has ended (or was never started and has been shut down).
base::Status run_on_ui_thread(const AppHandle& app, std::function<void()> task);
bool is_ui_thread(const AppHandle& app);

// Asks the loop to end with the code; the exit event follows. restart() ends the loop and starts the
// program again with the same arguments.
void exit(const AppHandle& app, int code);
void restart(const AppHandle& app);

// Events to pages: to every window, or to the windows with one label. Payload is any JSON value.
base::Status emit(const AppHandle& app, std::string_view event, const nlohmann::json& payload);
base::Status emit_to(const AppHandle& app, std::string_view label, std::string_view event,
                     const nlohmann::json& payload);
// The same with a payload already written as JSON text (a record's writer keeps its key order);
// text that is not one JSON value is refused.
base::Status emit_json_text(const AppHandle& app, std::string_view event, std::string_view payload_json);
base::Status emit_to_json_text(const AppHandle& app, std::string_view label, std::string_view event,
                               std::string_view payload_json);

// An event of the table (records::event): to its window, or to every window when it names none.
base::Status emit_event(const AppHandle& app, const records::EventMessage& message);

// Native listeners of every event sent to pages: the event, the target label (none: all windows) and
// the payload's JSON text, on the sending thread. For tools and tests; the program listens to no event.
using EventListener =
    std::function<void(std::string_view event, const std::optional<std::string>& label, std::string_view payload_json)>;
void listen_any(const AppHandle& app, EventListener listener);

// Managed state registered on the builder; null when no state of that type was registered.
std::shared_ptr<void> managed_state(const AppHandle& app, std::type_index type);
template <class T>
std::shared_ptr<T> state(const AppHandle& app) {
  return std::static_pointer_cast<T>(managed_state(app, std::type_index(typeid(T))));
}

// The compiled-in context the app was built with.
const Context& context(const AppHandle& app);

// The pages' origin ("http://<host>:<port>") and the URL handed to the browser for a window's page.
std::string origin(const AppHandle& app);
std::string window_page_url(const AppHandle& app, std::string_view label, std::string_view page_url);

}  // namespace appshell
