// The dispatcher: matches a call's name, decodes its arguments and runs the wired body in the command's
// execution mode (sync on the calling UI thread; task and blocking on the runtime; ui-thread through a
// posted closure and a one-slot reply channel), answering each call exactly once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command_table.h"
#include "commands/frame.h"
#include "commands/runtime.h"

namespace commands {

// What the frame needs of the running application. `app` is the shell's application handle, handed to
// bodies untouched (an appshell::AppHandle in the program; anything a test likes).
struct Host {
  // Posts a closure to the UI thread; refused once the event loop has ended.
  std::function<base::Status(std::function<void()>)> post_to_ui;
  std::shared_ptr<void> app;
};

// One matched call on its way through a body.
struct Invocation {
  CommandId id;
  Args args;
  const Host& host;
  std::string window_label;  // the calling window
};

// A command's body: runs on the thread its mode names and returns the success value or the error text.
using Body = std::function<Outcome(Invocation&)>;

// The answer slot of one call: called exactly once.
using Respond = std::function<void(Outcome)>;

// The body of a `task` command that waits: it hands each wait to the blocking pool and continues on a
// worker when the wait is over, so no worker is held while it waits. It answers through `respond`.
using TaskBody = std::function<void(std::shared_ptr<Invocation> inv, Runtime& runtime, Respond respond)>;

// The answer of a `blocking` command whose pooled work failed (panicked or was cancelled), given the
// runtime's text; a command without one fails with that text.
using FailureAnswer = std::function<Outcome(std::string failure)>;

// A call as the dispatcher takes it over; moved into the task of an asynchronous command.
struct PendingCall {
  nlohmann::json args;
  bool bytes_payload = false;
  std::string window_label;
  bool top_level_window = true;  // false: a web view that is not a window's own (no calling window)
  Respond respond;
};

class Dispatcher {
 public:
  Dispatcher(Host host, Runtime& runtime);

  // Binds a body; a command is dispatched only once its body is bound.
  void wire(CommandId id, Body body);
  // Binds a body that reads its arguments by name: `body(inv, args)` with args an ArgsOf<Id>.
  template <CommandId Id, class F>
  void wire(F body) {
    wire(Id, [body = std::move(body)](Invocation& inv) -> Outcome { return body(inv, ArgsOf<Id>{inv.args}); });
  }
  // Binds a body to a `blocking` command that answers even when its pooled work fails.
  void wire(CommandId id, Body body, FailureAnswer on_failure);
  // Binds a waiting body to a command of mode `task`.
  void wire_task(CommandId id, TaskBody body);
  bool is_wired(CommandId id) const {
    return static_cast<bool>(state_->bodies[index_of(id)]) || static_cast<bool>(state_->task_bodies[index_of(id)]);
  }

  // The matching half of invoke_handler: nothing is allocated for a name that is not a wired command.
  std::optional<CommandId> match(std::string_view name) const noexcept;

  // Runs a matched call; a sync command is answered before this returns, an asynchronous one later.
  void run(CommandId id, PendingCall call);

  const Host& host() const { return state_->host; }

  // Shared with the tasks still running, so that a call in flight outlives the dispatcher.
  struct State {
    Host host;
    Runtime& runtime;
    std::array<Body, kCommandCount> bodies;
    std::array<TaskBody, kCommandCount> task_bodies;
    std::array<FailureAnswer, kCommandCount> failure_answers;
  };

 private:
  std::shared_ptr<State> state_;
};

// A folder's name as a template argument.
template <std::size_t N>
struct OwnerName {
  char text[N];
  consteval OwnerName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Never defined: a wiring that reaches it at compile time is the error.
void command_table_names_another_owner();

// A command that the group of `Owner` may wire: one whose table owner is Owner. Any other does not
// compile, so the table's `owner` and the group that wires the body cannot drift apart.
template <OwnerName Owner>
struct OwnedCommand {
  CommandId id;
  consteval OwnedCommand(CommandId command) : id(command) {
    if (owner_of(command) != Owner.view()) command_table_names_another_owner();
  }
};

// The dispatcher as one group of bodies sees it. Taken implicitly from a Dispatcher, so
// wire_all_commands hands each group the one dispatcher.
template <OwnerName Owner>
class Wiring {
 public:
  Wiring(Dispatcher& dispatcher) : d_(dispatcher) {}  // NOLINT(google-explicit-constructor)

  void wire(OwnedCommand<Owner> c, Body body) { d_.wire(c.id, std::move(body)); }
  template <CommandId Id, class F>
  void wire(F body) {
    static_assert(owner_of(Id) == Owner.view(), "command_table.json names another owner for this command");
    d_.template wire<Id>(std::move(body));
  }
  void wire(OwnedCommand<Owner> c, Body body, FailureAnswer on_failure) {
    d_.wire(c.id, std::move(body), std::move(on_failure));
  }
  void wire_task(OwnedCommand<Owner> c, TaskBody body) { d_.wire_task(c.id, std::move(body)); }

 private:
  Dispatcher& d_;
};

// The answer of a ui-thread command whose closure the event loop no longer takes.
inline constexpr std::string_view kRefusedPostText = "runtime error: failed to send message to the webview";

// The text of a call whose calling web view is not a window's own.
inline constexpr std::string_view kNotAWindowText = "current webview is not a WebviewWindow";

}  // namespace commands
