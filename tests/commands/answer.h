// One command call's answer for tests that run bodies through a Dispatcher: the state is shared with
// the responder, which may run on a worker or the HTTP driver thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatch.h"

namespace commands_test {

struct Answer {
  struct State {
    std::mutex mutex;
    std::optional<commands::Outcome> outcome;
    std::promise<void> done;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  commands::Respond respond() {
    return [s = state](commands::Outcome o) {
      std::lock_guard lock(s->mutex);
      if (s->outcome) return;
      s->outcome = std::move(o);
      s->done.set_value();
    };
  }
  bool answered() {
    std::lock_guard lock(state->mutex);
    return state->outcome.has_value();
  }
  // The reply's JSON, "error: " and the text, or "(no answer)" after `seconds`.
  std::string text(int seconds = 30) {
    auto f = state->done.get_future();
    if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return "(no answer)";
    std::lock_guard lock(state->mutex);
    return *state->outcome ? (*state->outcome)->json : "error: " + state->outcome->error();
  }
};

}  // namespace commands_test
