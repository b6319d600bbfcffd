// A phase of the program's life (setup hook, shutdown) as an ordered table of named steps, each
// with what its failure does. The tables themselves are in phases.cpp, in one place.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace app {

enum class OnFailure {
  kStop,    // the phase ends and returns the step's error
  kReport,  // `message` + the error on the standard error stream, then the next step
  kIgnore,  // dropped
};

struct Step {
  std::string name;
  OnFailure on_failure = OnFailure::kIgnore;
  std::string message;
  std::function<base::Status()> run;
};

using Report = std::function<void(const std::string& line)>;

// Runs every step in order; the first kStop failure ends the phase with its error.
base::Status run_phase(const std::vector<Step>& steps, const Report& report);

// The standard error stream, one line per call.
void report_to_stderr(const std::string& line);

// Runs a step whose result is dropped; an empty function is a step not built yet.
template <class F, class... Args>
void run_dropping_result(const F& step, Args&&... args) {
  if (step) (void)step(std::forward<Args>(args)...);
}

}  // namespace app
