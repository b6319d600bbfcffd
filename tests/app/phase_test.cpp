/*
 * Checks how run_phase walks a list of steps and what each failure policy does to the steps after
 * it, the reported lines and the returned status.
 */
#include "app/phase.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Steps a and b fail and the run goes on; c is kStop but succeeds; d fails and ends the run, so e
// never starts.
TEST(Phase, StopFailureEndsThePhaseReportAndIgnoreGoOn) {
  std::vector<std::string> ran;
  std::vector<std::string> lines;
  auto step = [&](const char* name, OnFailure on_failure, bool fails) {
    return Step{name, on_failure, std::string(name) + " failed: ", [&ran, name, fails]() -> base::Status {
                  ran.push_back(name);
                  if (fails) return base::err("boom");
                  return base::ok();
                }};
  };
  const std::vector<Step> steps{
      step("a", OnFailure::kReport, true),  step("b", OnFailure::kIgnore, true),
      step("c", OnFailure::kStop, false),   step("d", OnFailure::kStop, true),
      step("e", OnFailure::kReport, false),
  };
  const base::Status status = run_phase(steps, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "boom");
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Only a is reported, as message, error and newline; b stays silent and d's error travels in the
  // status.
  EXPECT_EQ(lines, (std::vector<std::string>{"a failed: boom\n"}));
}

// Even with kStop an empty body counts as success, not as a failed call.
TEST(Phase, AStepWithoutBodyIsSkipped) {
  EXPECT_TRUE(run_phase({Step{"absent", OnFailure::kStop, "", {}}}, {}));
}

}  // namespace
}  // namespace app
