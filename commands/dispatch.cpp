#include "commands/dispatch.h"

#include <atomic>
#include <exception>

#include "commands/reply_channel.h"

namespace commands {
namespace {

using StatePtr = std::shared_ptr<Dispatcher::State>;

std::string escaped_failure(std::string_view name, const std::string* message) {
  std::string t = "command " + std::string(name) + " panicked";
  if (message) t += " with message " + json_string(*message);
  return t;
}

Payload payload_of(const PendingCall& call) { return Payload{&call.args, call.bytes_payload}; }

// Decodes a call; on failure the call is answered and nothing is returned.
std::shared_ptr<Invocation> decode(const StatePtr& state, CommandId id, PendingCall& call) {
  const CommandSpec& s = spec(id);
  if (s.takes_window && !call.top_level_window) {
    call.respond(base::err(std::string(kNotAWindowText)));
    return nullptr;
  }
  auto args = read_command_args(id, payload_of(call));
  if (!args) {
    call.respond(base::err(std::move(args).error()));
    return nullptr;
  }
  return std::make_shared<Invocation>(Invocation{id, std::move(*args), state->host, call.window_label});
}

void run_ui_thread(const StatePtr& state, CommandId id, std::shared_ptr<Invocation> inv, Respond respond) {
  auto [tx, rx] = ReplyChannel<Outcome>::make();
  auto sender = std::make_shared<ReplyChannel<Outcome>::Sender>(std::move(tx));
  // The closure holds the only sender: dropped unrun, or ending by an exception, it closes the channel.
  auto closure = [state, inv, sender]() mutable {
    auto owned = std::move(sender);
    try {
      owned->send(state->bodies[index_of(inv->id)](*inv));
    } catch (...) {
    }
  };
  base::Status posted = state->host.post_to_ui ? state->host.post_to_ui(std::move(closure))
                                               : base::Status(base::err(std::string("no UI thread")));
  if (!posted) {
    // Whatever the loop's own reason, the page gets the frame's one text for a refused post.
    respond(base::err(std::string(kRefusedPostText)));
    return;
  }
  std::string_view no_reply = spec(id).no_reply_text;
  rx.on_message([state, respond = std::move(respond), no_reply](std::optional<Outcome> message) mutable {
    // Answer from the runtime, never from inside the UI thread's closure.
    state->runtime.spawn([respond = std::move(respond), message = std::move(message), no_reply]() mutable {
      respond(message ? std::move(*message) : Outcome(base::err(std::string(no_reply))));
    });
  });
}

void run_blocking(const StatePtr& state, std::shared_ptr<Invocation> inv, Respond respond) {
  auto result = std::make_shared<std::optional<Outcome>>();
  std::string lane = inv->window_label;
  state->runtime.spawn_blocking(
      [state, inv, result] {
        // Not call_body: an exception here is the pool's failed work, answered with the runtime's text.
        *result = state->bodies[index_of(inv->id)](*inv);
      },
      [state, inv, respond = std::move(respond), result](std::optional<std::string> failure) mutable {
        if (failure) {
          const FailureAnswer& answer = state->failure_answers[index_of(inv->id)];
          respond(answer ? answer(std::move(*failure)) : Outcome(base::err(std::move(*failure))));
        } else if (*result) {
          respond(std::move(**result));
        } else {
          respond(base::err(std::string("blocking work returned nothing")));
        }
      },
      std::move(lane));
}

// A waiting task answers once even when its first step throws.
void run_waiting_task(const StatePtr& state, const TaskBody& body, std::shared_ptr<Invocation> inv, Respond respond) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Respond once = [answered, respond = std::move(respond)](Outcome outcome) mutable {
    if (!answered->exchange(true)) respond(std::move(outcome));
  };
  const std::string_view name = spec(inv->id).name;
  try {
    body(std::move(inv), state->runtime, once);
  } catch (const std::exception& e) {
    std::string message = e.what();
    once(base::err(escaped_failure(name, &message)));
  } catch (...) {
    once(base::err(escaped_failure(name, nullptr)));
  }
}

// Calls a body, turning an escaped exception into an answer so that the caller still answers once.
Outcome call_body(const Body& body, Invocation& inv) {
  try {
    return body(inv);
  } catch (const std::exception& e) {
    std::string message = e.what();
    return base::err(escaped_failure(spec(inv.id).name, &message));
  } catch (...) {
    return base::err(escaped_failure(spec(inv.id).name, nullptr));
  }
}

}  // namespace

Dispatcher::Dispatcher(Host host, Runtime& runtime)
    : state_(std::make_shared<State>(State{std::move(host), runtime, {}, {}, {}})) {}

void Dispatcher::wire(CommandId id, Body body) { state_->bodies[index_of(id)] = std::move(body); }

void Dispatcher::wire(CommandId id, Body body, FailureAnswer on_failure) {
  state_->bodies[index_of(id)] = std::move(body);
  state_->failure_answers[index_of(id)] = std::move(on_failure);
}

void Dispatcher::wire_task(CommandId id, TaskBody body) { state_->task_bodies[index_of(id)] = std::move(body); }

std::optional<CommandId> Dispatcher::match(std::string_view name) const noexcept {
  std::optional<CommandId> id = find_command(name);
  if (id && !is_wired(*id)) return std::nullopt;
  return id;
}

void Dispatcher::run(CommandId id, PendingCall call) {
  const ExecutionMode mode = spec(id).mode;
  if (mode == ExecutionMode::sync) {
    auto inv = decode(state_, id, call);
    if (!inv) return;
    call.respond(call_body(state_->bodies[index_of(id)], *inv));
    return;
  }
  // Asynchronous: nothing of the command runs here; the task reads its own arguments when it first runs.
  auto moved = std::make_shared<PendingCall>(std::move(call));
  StatePtr state = state_;
  state->runtime.spawn([state, id, moved, mode] {
    auto inv = decode(state, id, *moved);
    if (!inv) return;
    switch (mode) {
      case ExecutionMode::task:
        if (const TaskBody& waiting = state->task_bodies[index_of(id)]) {
          run_waiting_task(state, waiting, std::move(inv), std::move(moved->respond));
        } else {
          moved->respond(call_body(state->bodies[index_of(id)], *inv));
        }
        break;
      case ExecutionMode::blocking:
        run_blocking(state, std::move(inv), std::move(moved->respond));
        break;
      case ExecutionMode::ui_thread:
        run_ui_thread(state, id, std::move(inv), std::move(moved->respond));
        break;
      case ExecutionMode::sync:
        break;
    }
  });
}

}  // namespace commands
