// The sound and battery readings of the top bar and the volume popup.
#include "shell/system_controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/mmdevice.h"
#include "platform/win/user32.h"
#include "platform/win/winrt_media.h"
#include "shell/input_method.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::SimSession;

// Gives each case a simulated audio endpoint to set and inspect, and a count of the COM state on
// the test's thread to compare against at the end.
class SystemControls : public SimSession {
 protected:
  // `com_` already took a count when the fixture was built, before the session was set up. It is
  // taken again here, so that set-up work is not mistaken for something a reading left behind.
  void SetUp() override {
    SimSession::SetUp();
    // What earlier tests of this process keep on the thread by design (a brightness connection).
    com_ = shell_test::ComBaseline{};
  }
  void endpoint(float scalar, bool muted = false) {
    ASSERT_TRUE(win::sim::set_audio_endpoint({true, scalar, muted}));
  }
  // Asks the simulated session itself, so a case can tell what the device holds from what the
  // shell's function answered. If the request fails, the case is marked as failed and gets a
  // default endpoint instead of reading an empty optional.
  win::sim::AudioEndpoint device() {
    auto e = win::sim::audio_endpoint();
    EXPECT_TRUE(e);
    return e ? *e : win::sim::AudioEndpoint{};
  }
  // Nothing of COM is left behind on this thread.
  void expect_clean() { com_.expect_unchanged(); }
  shell_test::ComBaseline com_;
};

TEST_F(SystemControls, TheVolumeIsTheClampedScalarRoundedHalvesUp) {
  struct Case {
    float scalar;
    int percent;
  };
  // 0.125 is 12.5 percent and gives 13, where rounding halves to even would give 12; 0.494 stays
  // below the half and gives 49. Values outside 0 to 1 are clamped, so 1.7 reads as 100 and -0.2
  // as 0.
  for (Case c : {Case{0.995f, 100}, {0.004f, 0}, {0.125f, 13}, {0.494f, 49}, {0.495f, 50}, {1.7f, 100}, {-0.2f, 0}}) {
    // The endpoint is muted in each case, so a `muted` left at false would be noticed.
    endpoint(c.scalar, true);
    auto state = shell::get_system_sound_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->volumePercent, c.percent) << c.scalar;
    EXPECT_TRUE(state->muted);
  }
  expect_clean();
}

TEST_F(SystemControls, SettingTheVolumeSetsTheScalarAndTheMuteSwitch) {
  struct Case {
    std::uint8_t percent;
    float scalar;
    bool muted;
    int answered;
  };
  // A request of 250 is cut to 100 and sets the scalar to 1.0. Zero also mutes, while 1 is enough
  // to unmute and sets 0.01.
  for (Case c : {Case{250, 1.0f, false, 100}, {0, 0.0f, true, 0}, {1, 0.01f, false, 1}}) {
    // The switch starts opposite to the expected state, so each case passes only if the call
    // really changes it.
    endpoint(0.5f, !c.muted);
    auto state = shell::set_system_volume(c.percent);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->volumePercent, c.answered);
    EXPECT_EQ(state->muted, c.muted);
    EXPECT_FLOAT_EQ(device().scalar, c.scalar);
    EXPECT_EQ(device().muted, c.muted);
  }
  expect_clean();
}

TEST_F(SystemControls, MuteAnswersTheRequestAndTheVolumeReadBefore) {
  endpoint(0.3f);
  auto state = shell::set_system_mute(true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->muted);
  // The scalar 0.3 set above is answered as 30, so muting leaves the reported volume alone and
  // does not turn it to 0.
  EXPECT_EQ(state->volumePercent, 30);
  EXPECT_TRUE(device().muted);
  expect_clean();
}

TEST_F(SystemControls, EachFailingStepHasItsText) {
  struct Case {
    const char* op;
    const char* prefix;
    int call;  // 0 read, 1 set volume, 2 mute
  };
  // An operation is listed again where another call reaches it too: setting the volume also sets
  // the mute switch and reads it back, so `SetMute` and `GetMute` can fail there with the same
  // texts as elsewhere.
  const Case cases[] = {
      {"mmdevice.create", "初始化系统声音设备失败: ", 0},
      {"mmdevice.GetDefaultAudioEndpoint", "读取默认播放设备失败: ", 0},
      {"mmdevice.Activate", "读取系统音量状态失败: ", 0},
      {"mmdevice.GetMute", "读取系统静音状态失败: ", 0},
      {"mmdevice.GetMasterVolumeLevelScalar", "读取系统音量失败: ", 0},
      {"mmdevice.SetMasterVolumeLevelScalar", "设置系统音量失败: ", 1},
      {"mmdevice.SetMute", "设置系统静音状态失败: ", 1},
      {"mmdevice.GetMute", "读取系统静音状态失败: ", 1},
      {"mmdevice.SetMute", "设置系统静音状态失败: ", 2},
  };
  for (const Case& c : cases) {
    // Only the next call of this one operation fails, so the steps before it succeed and the error
    // text must name the step that broke.
    ASSERT_TRUE(win::sim::fail_next_calls(c.op, 1, 0x80004005u));
    auto state = c.call == 0 ? shell::get_system_sound_state()
                 : c.call == 1 ? shell::set_system_volume(40)
                               : shell::set_system_mute(true);
    ASSERT_FALSE(state) << c.op;
    EXPECT_TRUE(state.error().starts_with(c.prefix)) << state.error();
    EXPECT_NE(state.error().find("0x80004005"), std::string::npos) << state.error();
    // A count of 0 takes back a failure that was not used up, so it cannot spill into the next
    // row.
    ASSERT_TRUE(win::sim::fail_next_calls(c.op, 0, 0));
    // Checked after each row, because every early return has to release the objects and the
    // apartment obtained up to that step.
    expect_clean();
  }
}

TEST_F(SystemControls, TheMediaSessionIsReadAfreshAndAFailedReadEmptiesOnlyItsField) {
  // No apartment on this thread and none held yet (an earlier case in this process may have made the
  // process's one, which is then kept): the first activation needs the process's one.
  win::APTTYPE type{};
  win::APTTYPEQUALIFIER qualifier{};
  // The bare activation is tried only if the thread has no apartment at all, so the case holds
  // both alone and after others in the same process.
  if (win::CoGetApartmentType(&type, &qualifier) == win::CO_E_NOTINITIALIZED) {
    win::ComPtr<win::IUnknown> statics;
    EXPECT_EQ(win::RoGetActivationFactory(win::RuntimeClass_Windows_Media_Control_GlobalSystemMediaTransportControlsSessionManager,
                                          win::IID_IGlobalSystemMediaTransportControlsSessionManagerStatics, statics.put()),
              win::CO_E_NOTINITIALIZED);
  }
  // No session is a normal answer for the read, which gives a default state, while the toggle has
  // nothing to act on and answers `kNoMediaSession`. Both work on a thread where the bare
  // activation may just have failed.
  auto none = shell::get_system_media_state();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(records::write_json(*none), records::write_json(records::MediaSessionState{}));
  auto no_toggle = shell::toggle_system_media_play_pause();
  ASSERT_FALSE(no_toggle);
  EXPECT_EQ(no_toggle.error(), shell::kNoMediaSession);

  ASSERT_TRUE(win::sim::set_media_session(win::sim::MediaSession{u"Player.App", u"Song", u"Band", 4, true, true}));
  const records::MediaSessionState full{true, "Song", "Band", "Player.App", true, true};
  struct Case {
    const char* failing;  // nullptr: nothing fails
    records::MediaSessionState expected;
  };
  // Copies the full state and changes only the named fields, so each row states what a failure
  // costs and the comparison also proves that the other fields survive.
  auto with = [&](auto change) {
    records::MediaSessionState s = full;
    change(s);
    return s;
  };
  // How much is lost depends on how early the step is. Without the media properties both title and
  // artist go, but a failing `Artist` costs only itself; `GetPlaybackInfo` takes both playback
  // flags, while `PlaybackStatus` takes one. With `GetCurrentSession` failing, the answer equals
  // that of no session.
  const Case cases[] = {
      {nullptr, full},
      {"media.SourceAppUserModelId", with([](auto& s) { s.sourceAppId.clear(); })},
      {"media.TryGetMediaPropertiesAsync", with([](auto& s) { s.title.clear(), s.artist.clear(); })},
      {"media.TryGetMediaPropertiesAsync.await", with([](auto& s) { s.title.clear(), s.artist.clear(); })},
      {"media.Artist", with([](auto& s) { s.artist.clear(); })},
      {"media.GetPlaybackInfo", with([](auto& s) { s.playing = s.canTogglePlayPause = false; })},
      {"media.PlaybackStatus", with([](auto& s) { s.playing = false; })},
      {"media.Controls", with([](auto& s) { s.canTogglePlayPause = false; })},
      {"media.IsPlayPauseToggleEnabled", with([](auto& s) { s.canTogglePlayPause = false; })},
      {"media.GetCurrentSession", records::MediaSessionState{}},
  };
  for (const Case& c : cases) {
    if (c.failing) {
      ASSERT_TRUE(win::sim::fail_next_calls(c.failing, 1, 0x80004005u));
    }
    auto state = shell::get_system_media_state();
    // The read as a whole must succeed even with a failing step, since the loss shows only in the
    // fields.
    ASSERT_TRUE(state) << (c.failing ? c.failing : "") << ": " << state.error();
    EXPECT_EQ(records::write_json(*state), records::write_json(c.expected)) << (c.failing ? c.failing : "none");
    expect_clean();
  }
}

TEST_F(SystemControls, TheToggleIsTheSessionsAnswerAndEachFailingStepHasItsText) {
  // The session reads as playing with toggling disabled, yet its last flag makes it accept a
  // toggle. The shell must ask it and not decide from the disabled flag.
  ASSERT_TRUE(win::sim::set_media_session(win::sim::MediaSession{u"Player.App", u"Song", u"Band", 4, false, true}));
  auto toggled = shell::toggle_system_media_play_pause();
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_TRUE(*toggled) << "asked although toggling reads as disabled";
  EXPECT_EQ(win::sim::media_session()->status, 5);
  // Now toggling reads as enabled but the session refuses. That is a successful call holding
  // false, not an error, and the status stays at 5.
  ASSERT_TRUE(win::sim::set_media_session(win::sim::MediaSession{u"Player.App", u"", u"", 5, true, false}));
  toggled = shell::toggle_system_media_play_pause();
  ASSERT_TRUE(toggled);
  EXPECT_FALSE(*toggled);
  EXPECT_EQ(win::sim::media_session()->status, 5);

  struct Case {
    const char* op;
    const char* prefix;
  };
  // Starting an asynchronous request and waiting for it are separate steps with separate texts. A
  // failed activation shares its text with `RequestAsync`, as both mean that the request was never
  // made.
  const Case cases[] = {
      {"media.activate", "请求 Windows 媒体会话失败: "},
      {"media.RequestAsync", "请求 Windows 媒体会话失败: "},
      {"media.RequestAsync.await", "获取 Windows 媒体会话管理器失败: "},
      {"media.TryTogglePlayPauseAsync", "请求切换媒体播放状态失败: "},
      {"media.TryTogglePlayPauseAsync.await", "切换媒体播放状态失败: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win::sim::fail_next_calls(c.op, 1, 0x80004005u));
    auto state = shell::toggle_system_media_play_pause();
    // This looks at whether there is a result, not at its bool. The session still refuses toggles,
    // so without the forced failure the result would be a present false and this check would stop
    // the case.
    ASSERT_FALSE(state) << c.op;
    EXPECT_TRUE(state.error().starts_with(c.prefix)) << state.error();
    EXPECT_NE(state.error().find("0x80004005"), std::string::npos) << state.error();
  }
  // A failed manager request fails the read too; a failed read after it does not.
  ASSERT_TRUE(win::sim::fail_next_calls("media.RequestAsync.await", 1, 0x80004005u));
  EXPECT_FALSE(shell::get_system_media_state());
  expect_clean();
}

TEST_F(SystemControls, WithoutAPlaybackDeviceTheReadFailsAtTheDefaultEndpoint) {
  // The first flag takes the endpoint away. Creating the device enumerator still works, so the
  // error must come from the default endpoint step.
  ASSERT_TRUE(win::sim::set_audio_endpoint({false, 0.5f, false}));
  auto state = shell::get_system_sound_state();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("读取默认播放设备失败: ")) << state.error();
  expect_clean();
}

TEST_F(SystemControls, ASingleThreadedCallerKeepsItsApartment) {
  // A thread of its own is used because the apartment kind belongs to the thread, and the test's
  // main thread may already be in another one.
  std::thread([&] {
    win::ComInit sta;  // as the UI thread is
    ASSERT_TRUE(sta.succeeded());
    endpoint(0.25f);
    auto state = shell::get_system_sound_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->volumePercent, 25);
    // The one initialization left is that of `sta`, so the reading neither added one of its own
    // nor undid the caller's.
    EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), 1u);
  }).join();
}

TEST_F(SystemControls, TheBatteryReadsAsThePowerStatusSays) {
  struct Case {
    win::BYTE ac, flag, percent;
    std::optional<std::uint8_t> battery;
    bool charging;
  };
  // Flag 128 gives no percentage even though the charge byte says 100, and 255 gives none either,
  // while 150 is cut to 100. Charging follows the first value in each row: the desktop counts as
  // charging without a battery.
  const Case cases[] = {
      {1, 128, 100, std::nullopt, true},  // a desktop on mains
      {0, 1, 255, std::nullopt, false},   // unknown charge
      {0, 2, 150, 100, false},            // above 100
      {1, 8, 42, 42, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win::sim::set_power_status(c.ac, c.flag, c.percent));
    shell::PowerReading r = shell::read_power_status();
    EXPECT_EQ(r.battery_percent, c.battery) << int(c.flag) << " " << int(c.percent);
    EXPECT_EQ(r.charging, c.charging);
  }
  ASSERT_TRUE(win::sim::fail_next_calls("GetSystemPowerStatus", 1, win::ERROR_NOT_SUPPORTED));
  // A failed call has no error to return here; it looks like a machine with no known charge that
  // is not charging.
  shell::PowerReading failed = shell::read_power_status();
  EXPECT_FALSE(failed.battery_percent);
  EXPECT_FALSE(failed.charging);
}

}  // namespace

namespace {

TEST_F(SystemControls, TheTopBarStateJoinsSoundBatteryAndTheInputMethodWithoutIcon) {
  endpoint(0.4f, true);
  ASSERT_TRUE(win::sim::set_power_status(0, 1, 64));
  win::sim::Program p;
  ASSERT_TRUE(win::sim::start_program(p));  // a foreground window
  // The only layout is 0x04090409, and its id is written in hex without the leading zero, as
  // `hkl:4090409`.
  ASSERT_TRUE(win::sim::set_input_methods({0x04090409}, 0));
  auto state = shell::get_top_bar_system_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(records::write_json(*state),
            R"({"inputMethod":"EN","inputMethodId":"hkl:4090409","inputMethodIcon":null,"muted":true,"batteryPercent":64,"charging":false})");

  // The sound reading can fail the joined state, and its own text is passed on unchanged, although
  // the battery and the input method could still be read.
  ASSERT_TRUE(win::sim::set_audio_endpoint({false, 0.5f, false}));
  auto failed = shell::get_top_bar_system_state();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("读取默认播放设备失败: "));
}

// A reading repeated with nothing changed asks the session nothing; after a change made elsewhere
// (another thread, the session's command line) it answers the new state.
TEST_F(SystemControls, ReadingsRepeatedAskNothingUntilAChangeElsewhere) {
  endpoint(0.4f);
  ASSERT_TRUE(win::sim::set_media_session(win::sim::MediaSession{u"Player.App", u"Song", u"Band", 4, true, true}));
  ASSERT_TRUE(win::sim::set_power_status(0, 0, 64));
  // Each reader turns its result, or its error text, into a string, so losing the endpoint counts
  // as a changed reading like any other.
  const auto sound = [] {
    auto s = shell::get_system_sound_state();
    return s ? records::write_json(*s) : s.error();
  };
  const auto media = [] {
    auto m = shell::get_system_media_state();
    return m ? records::write_json(*m) : m.error();
  };
  // 255 stands for an unknown charge here. Known values are capped at 100, so the two cannot be
  // confused.
  const auto power = [] {
    const shell::PowerReading p = shell::read_power_status();
    return std::to_string(p.battery_percent.value_or(255)) + " " + std::to_string(p.charging);
  };
  // The thread is joined before this returns, so the change is complete when the next reading is
  // taken.
  const auto elsewhere = [](auto f) { std::thread(f).join(); };
  struct Case {
    const char* what;
    std::function<std::string()> read;
    std::function<void()> change;
  };
  // The rows build on one another and must keep their order: the volume goes from 0.4 to 0.7, then
  // the endpoint is muted, then removed. In the same way the title changes while a session exists,
  // the toggle needs that session, and only then is it taken away.
  const Case cases[] = {
      {"volume from the command line", sound, [] { ASSERT_TRUE(win::sim::set_audio_endpoint({true, 0.7f, false})); }},
      {"mute from another thread", sound, [&] { elsewhere([] { ASSERT_TRUE(shell::set_system_mute(true)); }); }},
      {"the endpoint removed", sound, [] { ASSERT_TRUE(win::sim::set_audio_endpoint({false, 0.7f, true})); }},
      {"the title", media,
       [] { ASSERT_TRUE(win::sim::set_media_session(win::sim::MediaSession{u"Player.App", u"Next", u"Band", 4, true, true})); }},
      {"play/pause from another thread", media, [&] { elsewhere([] { ASSERT_TRUE(shell::toggle_system_media_play_pause()); }); }},
      {"the session gone", media, [] { ASSERT_TRUE(win::sim::set_media_session(std::nullopt)); }},
      {"the battery", power, [] { ASSERT_TRUE(win::sim::set_power_status(1, 8, 65)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This first read may have to ask the session, so the count is taken after it and covers only
    // the repeated read.
    const std::string before = c.read();
    const std::uint64_t asked = win::sim::requests_answered();
    EXPECT_EQ(c.read(), before);
    // Asking for the count is itself a request, so a repeated read that asks nothing raises it by
    // exactly 1.
    EXPECT_EQ(win::sim::requests_answered(), asked + 1) << "only the count itself was asked";
    c.change();
    // A stored reading must be given up at the very next read, with no waiting, or it would still
    // equal `before`.
    EXPECT_NE(c.read(), before);
  }
  expect_clean();
}

TEST_F(SystemControls, TheInputMethodFollowsTheForegroundAndWinSpace) {
  // No program runs yet, so there is no foreground window to ask and the answer is the fixed `EN`
  // with the id `default`.
  shell::InputMethodInfo none = shell::detect_input_method(std::nullopt, true);
  EXPECT_EQ(records::write_json(none), R"({"label":"EN","id":"default","icon":null})");
  win::sim::Program p;
  ASSERT_TRUE(win::sim::start_program(p));
  shell::InputMethodInfo chinese = shell::detect_input_method(std::nullopt, true);
  EXPECT_EQ(chinese.label, "中");
  EXPECT_EQ(chinese.id, "tsf:{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E01}:{5E9A1C40-0D2B-4B7E-9C61-3F8A2D7B1E02}")
      << "the session's Chinese input method is a text service";
  shell::press_win_space();
  // The earlier id is passed in, but it does not hold the answer back: after the switch the
  // keyboard layout now in use is reported.
  EXPECT_EQ(shell::detect_input_method(chinese.id, false).id, "hkl:4090409");
  // Win+Space opens nothing; Win+A opens Quick Settings, Win alone then Start in its place.
  const auto shown = [](const char16_t* title) {
    // Both panels have the same window class, so the title tells them apart. A window that is not
    // found gives a null handle, which counts as not visible, so a panel never opened needs no
    // special case.
    return win::IsWindowVisible(win::FindWindowW(u"Windows.UI.Core.CoreWindow", title)) != 0;
  };
  EXPECT_FALSE(shown(u"开始"));
  shell::press_win_a();
  EXPECT_TRUE(shown(u"快速设置"));
  EXPECT_FALSE(shown(u"开始"));
  shell::press_win_key();
  EXPECT_TRUE(shown(u"开始"));
  EXPECT_FALSE(shown(u"快速设置"));
  using E = std::vector<std::pair<int, bool>>;
  // Each pair is a virtual key and whether it was released, for all three presses in order. The
  // second key goes down and up while Win (0x5B) is held, which makes it a combination; Win
  // pressed and released with nothing between is what opens Start.
  EXPECT_EQ(win::sim::key_events(), (E{{0x5B, false}, {0x20, false}, {0x20, true}, {0x5B, true},
                                       {0x5B, false}, {0x41, false}, {0x41, true}, {0x5B, true},
                                       {0x5B, false}, {0x5B, true}}));
}

}  // namespace
