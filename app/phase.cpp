/*
 * Runs a table of steps in order and lets each step's failure policy decide whether the phase goes
 * on.
 */
#include "app/phase.h"

#include <cstdio>

namespace app {

base::Status run_phase(const std::vector<Step>& steps, const Report& report) {
  for (const Step& step : steps) {
    // A step without a function is skipped and counts as neither success nor failure.
    if (!step.run) continue;
    base::Status status = step.run();
    if (status) continue;
    switch (step.on_failure) {
      case OnFailure::kStop:
        return status;
      case OnFailure::kReport:
        // The message brings its own separator, such as a trailing ": ".
        if (report) report(step.message + status.error() + "\n");
        break;
      case OnFailure::kIgnore:
        break;
    }
  }
  return base::ok();
}

void report_to_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace app
