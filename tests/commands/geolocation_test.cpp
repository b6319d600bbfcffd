// get_current_position on the simulated session's location service: the access and status tables, the
// step failures and their system texts, a recent fix answered at once, the 8-second time-out kept by the
// service's clock (no real 8-second wait), and a prompt nobody answers holding no runtime worker.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/dispatch.h"
#include "tests/commands/answer.h"
#include "commands/geolocation.h"
#include "commands/wired_groups.h"
#include "platform/win/sim.h"
#include "platform/winsim/winsim.h"
#include "tests/base/eventually.h"

using namespace commands;
namespace sim = win::sim;

namespace {

using commands_test::Answer;

using test_support::eventually;

// The reply expected for the fix that SetUp installs. The third number of that fix, 12.5, must not
// appear in it.
const std::string kShanghai = R"({"latitude":31.2304,"longitude":121.4737})";

// Tests edit service_ and hand it to the simulation with apply(), either directly or through
// ask(). A change to service_ that is not followed by one of them has no place in the test's
// result.
class GetCurrentPosition : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    session_ = std::move(*s);
    // One worker: a command that held it while waiting would stop every other task.
    runtime_ = std::make_unique<Runtime>(RuntimeOptions{1, 16});
    dispatcher_ = std::make_unique<Dispatcher>(Host{}, *runtime_);
    wire_geolocation_commands(*dispatcher_);
    dispatcher_->wire(CommandId::load_update_policy, [](Invocation&) -> Outcome { return reply_bool(true); });
    // The starting point for each test is a ready service with a fix one minute old (60'000 ms),
    // recent enough to be answered without a new measurement.
    service_.status = 0;
    service_.fix = sim::LocationFix{31.2304, 121.4737, 12.5};
    service_.fix_age_ms = 60'000;
  }
  void TearDown() override {
    // The dispatcher was built on *runtime_, so it goes before the runtime, and the simulated
    // session goes last because the commands run against it.
    dispatcher_.reset();
    runtime_.reset();
    session_.reset();
  }

  void apply() { ASSERT_TRUE(sim::set_location_service(service_)); }

  // Returns while the command may still be waiting, which lets a test look at answered() and move
  // the clock before it reads text().
  Answer start(CommandId id = CommandId::get_current_position) {
    Answer a;
    dispatcher_->run(id, PendingCall{nlohmann::json::object(), false, "main", true, a.respond()});
    return a;
  }
  // Waits for the reply, so under a manual clock it fits only cases that are answered at once; a
  // pending measurement would have nobody to advance the time.
  std::string ask() {
    apply();
    return start().text();
  }

  sim::LocationService service_;
  std::unique_ptr<winsim::InProcess> session_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(GetCurrentPosition, AnswersLatitudeAndLongitudeOnly) { EXPECT_EQ(ask(), kShanghai); }

TEST_F(GetCurrentPosition, RefusedAccessNamesTheStateAndCreatesNoLocator) {
  // The first element spells out std::pair, which gives the bare braces after it their type.
  // Access 7 lies outside the known states and takes the unknown text.
  for (auto [access, text] : {std::pair{0, "权限状态未确定"}, {2, "权限被拒绝"}, {7, "未知权限状态"}}) {
    service_.access = access;
    EXPECT_EQ(ask(), std::string("error: Windows 定位权限未允许：") + text) << access;
  }
  // Three refusals must leave the count at zero. The allowed request below then raises it to 1,
  // which shows that the counter does react.
  EXPECT_EQ(sim::location_activity().activations, 0);
  service_.access = 1;
  EXPECT_EQ(ask(), kShanghai);
  EXPECT_EQ(sim::location_activity().activations, 1);
}

TEST_F(GetCurrentPosition, OnlyADisabledOrMissingServiceStopsBeforeThePosition) {
  // Statuses 3 and 5 end the request before a position is asked for. The others go on, including
  // 9, which has no text of its own, so an unfamiliar status does not block a position.
  for (auto [status, answer] : {std::pair{0, kShanghai},
                                {1, kShanghai},
                                {2, kShanghai},
                                {3, std::string("error: Windows 定位不可用：定位服务已关闭或权限被拒绝")},
                                {4, kShanghai},
                                {5, std::string("error: Windows 定位不可用：定位服务不可用")},
                                {9, kShanghai}}) {
    service_.status = status;
    EXPECT_EQ(ask(), answer) << status;
  }
}

TEST_F(GetCurrentPosition, AFixOfTheLastFifteenMinutesIsAnsweredAtOnce) {
  ASSERT_TRUE(sim::set_location_clock_manual(true));
  service_.fix_never = true;  // a new measurement would never end
  // Fourteen minutes is inside the fifteen-minute limit. The clock stands still and no new fix can
  // come, so an answer here must be the stored fix.
  service_.fix_age_ms = 14 * 60'000;
  EXPECT_EQ(ask(), kShanghai);

  // Sixteen minutes old: a new measurement starts and waits for it.
  service_.fix_age_ms = 16 * 60'000;
  apply();
  Answer pending = start();
  // The clock may move once the command is waiting on it. Advancing earlier could pass the time
  // before the time-out has begun, and the request would then hang.
  ASSERT_TRUE(eventually([] { return sim::location_activity().waiting == 1; }));
  EXPECT_FALSE(pending.answered());
  ASSERT_TRUE(sim::advance_location_clock(8000));
  EXPECT_NE(pending.text().find("Windows 定位获取失败："), std::string::npos);
}

TEST_F(GetCurrentPosition, TheEightSecondTimeOutFailsWithTheStatusReadAgain) {
  ASSERT_TRUE(sim::set_location_clock_manual(true));
  // With no stored fix and none to come, the time-out is the one thing that can end this wait.
  service_.fix.reset();
  service_.fix_never = true;
  // The status differs before and after the time-out. The text must end with the wording for 2,
  // 无定位数据; the wording for 1 would mean the earlier reading was reused.
  service_.status = 1;
  service_.status_after_timeout = 2;
  apply();
  Answer pending = start();
  ASSERT_TRUE(eventually([] { return sim::location_activity().waiting == 1; }));
  // 7999 ms is one short of the limit, so the request must still be running; the single
  // millisecond added below makes 8000 and ends it.
  ASSERT_TRUE(sim::advance_location_clock(7999));
  EXPECT_EQ(sim::location_activity().running, 1);
  EXPECT_FALSE(pending.answered());
  ASSERT_TRUE(sim::advance_location_clock(1));
  EXPECT_EQ(pending.text(), "error: Windows 定位获取失败：这个操作返回因为超时期限已过。 (0x800705B4)（无定位数据）");

  // A status that cannot be read afterwards reads as unknown.
  service_.status_after_timeout.reset();
  service_.failures = {{"status_after", static_cast<win::HRESULT>(0x8000FFFFu)}};
  apply();
  Answer second = start();
  ASSERT_TRUE(eventually([] { return sim::location_activity().waiting == 1; }));
  ASSERT_TRUE(sim::advance_location_clock(8000));
  EXPECT_EQ(second.text(), "error: Windows 定位获取失败：这个操作返回因为超时期限已过。 (0x800705B4)（未知状态）");
}

TEST_F(GetCurrentPosition, ANewFixArrivesWithinTheTimeOut) {
  // Without a stored fix the request has to measure. The new position arrives after 30 ms, well
  // before the 8 seconds, and it is the one answered.
  service_.fix.reset();
  service_.fix_delay_ms = 30;
  service_.new_fix = sim::LocationFix{23.1291, 113.2644, 21};
  EXPECT_EQ(ask(), R"({"latitude":23.1291,"longitude":113.2644})");
}

TEST_F(GetCurrentPosition, EachFailingStepHasItsText) {
  // These two codes get their system texts here. 0x8000FFFF is given none, and its answers below
  // are the bare code.
  ASSERT_TRUE(sim::set_system_message(0x80040154u, u"没有注册类"));
  ASSERT_TRUE(sim::set_system_message(0x80004004u, u"操作已中止"));
  struct Case {
    const char* step;
    std::uint32_t hr;
    std::string answer;
  };
  // Rows follow the order of the steps. A failing `accuracy` step is tolerated and the position is
  // still answered. A failing `position_wait` also carries the status text, here 已就绪 for status 0.
  const Case cases[] = {
      {"request_access", 0x80070005u, "error: Windows 定位权限请求失败：拒绝访问。 (0x80070005)"},
      {"access_wait", 0x80004004u, "error: Windows 定位权限请求失败：操作已中止 (0x80004004)"},
      {"activate", 0x80040154u, "error: 没有注册类 (0x80040154)"},
      {"accuracy", 0x80070005u, kShanghai},
      {"status", 0x8000FFFFu, "error: 0x8000FFFF"},
      {"get_position", 0x80070005u, "error: 拒绝访问。 (0x80070005)"},
      {"position_wait", 0x80070490u, "error: Windows 定位获取失败：找不到元素。 (0x80070490)（已就绪）"},
      {"coordinate", 0x8000FFFFu, "error: 0x8000FFFF"},
      {"point", 0x8000FFFFu, "error: 0x8000FFFF"},
      {"position", 0x8000FFFFu, "error: 0x8000FFFF"},
  };
  for (const Case& c : cases) {
    // Assigning the whole collection drops the previous row's failure, so one step fails at a
    // time.
    service_.failures = {{c.step, static_cast<win::HRESULT>(c.hr)}};
    EXPECT_EQ(ask(), c.answer) << c.step;
  }
}

TEST_F(GetCurrentPosition, APromptNobodyAnswersHoldsNoWorker) {
  service_.prompt_never = true;
  apply();
  Answer first = start(), second = start(), third = start();
  // Reaching three waiting requests is already part of the proof: if the first held the only
  // worker, the second and third could not get this far.
  ASSERT_TRUE(eventually([] { return sim::location_activity().waiting == 3; }));
  // The one worker is free: another task command answers at once.
  EXPECT_EQ(start(CommandId::load_update_policy).text(), "true");
  EXPECT_FALSE(first.answered());
  // One answer to the prompt releases all three requests, and 2 is the denied state.
  ASSERT_TRUE(sim::answer_location_prompt(2));
  for (Answer* a : {&first, &second, &third}) EXPECT_EQ(a->text(), "error: Windows 定位权限未允许：权限被拒绝");
}

TEST(GeolocationTexts, AccessAndStatusTables) {
  EXPECT_EQ(geolocation_access_text(0), "权限状态未确定");
  EXPECT_EQ(geolocation_access_text(2), "权限被拒绝");
  EXPECT_EQ(geolocation_access_text(-1), "未知权限状态");
  const char* statuses[] = {"已就绪", "初始化中", "无定位数据", "定位服务已关闭或权限被拒绝", "定位未初始化", "定位服务不可用"};
  // The array index is the status value, so the order of the texts above is part of the check.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(position_status_text(i), statuses[i]);
  EXPECT_EQ(position_status_text(6), "未知状态");
  // A status that could not be read shares its text with an unknown number.
  EXPECT_EQ(position_status_text(std::nullopt), "未知状态");
}

}  // namespace
