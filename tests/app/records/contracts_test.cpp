// The compile-time contracts of the records: a field table covers every member of its record, and a
// native event takes only the payload kind event_table.json gives it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/codec.h"
#include "app/records/events.h"

namespace {

struct Inner {
  int a = 0;
  std::string b;
};
struct Wide {
  bool flag = false;
  std::optional<std::string> maybe;
  std::map<std::string, std::string> map;
  std::vector<Inner> list;
  float ratio = 1;
  Inner inner;
  std::optional<Inner> maybe_inner;
  std::optional<std::vector<std::string>> maybe_list;
  bool operator==(const Wide&) const = default;
};
struct Covered {
  std::string name;
  bool on = false;
};
struct OneLineShort {
  std::string name;
  bool on = false;
};
struct KeptApart {
  std::string name;
  std::optional<std::vector<std::int64_t>> extra;
};
// Named as the table's payload kinds, and one that is not.
struct InputMethodInfo {
  std::string label;
};
struct RunningApp {
  std::string id;
};
struct Unlisted {
  std::string label;
};

}  // namespace

namespace records {
template <>
struct Record<Covered> {
  static constexpr std::string_view name = "Covered";
  static constexpr auto fields = std::make_tuple(required("name", &Covered::name), required("on", &Covered::on));
};
template <>
struct Record<OneLineShort> {
  static constexpr std::string_view name = "OneLineShort";
  static constexpr auto fields = std::make_tuple(required("name", &OneLineShort::name));
};
template <>
struct Record<KeptApart> {
  static constexpr std::string_view name = "KeptApart";
  static constexpr auto fields = std::make_tuple(required("name", &KeptApart::name));
  static constexpr auto kept_apart = std::make_tuple(&KeptApart::extra);
};
template <>
struct Record<InputMethodInfo> {
  static constexpr std::string_view name = "InputMethodInfo";
  static constexpr auto fields = std::make_tuple(required("label", &InputMethodInfo::label));
};
template <>
struct Record<RunningApp> {
  static constexpr std::string_view name = "RunningApp";
  static constexpr auto fields = std::make_tuple(required("id", &RunningApp::id));
};
template <>
struct Record<Unlisted> {
  static constexpr std::string_view name = "Unlisted";
  static constexpr auto fields = std::make_tuple(required("label", &Unlisted::label));
};
}  // namespace records

namespace {

using records::EventId;
using records::NativePayloadOf;

// Members of every kind a record holds, nested aggregates and optionals among them.
static_assert(records::member_count<Inner>() == 2);
static_assert(records::member_count<Wide>() == 8);
static_assert(records::fields_cover_members<Covered>());
static_assert(!records::fields_cover_members<OneLineShort>());
static_assert(records::fields_cover_members<KeptApart>());

// The kind, and the sender, as the table gives them.
static_assert(NativePayloadOf<EventId::dock_window_visibility_changed, bool>);
static_assert(!NativePayloadOf<EventId::dock_window_visibility_changed, std::string>);
static_assert(NativePayloadOf<EventId::main_window_show_animation_prepare_requested, std::uint64_t>);
static_assert(!NativePayloadOf<EventId::main_window_show_animation_prepare_requested, int>);
static_assert(NativePayloadOf<EventId::floating_ball_clicked, std::nullptr_t>);
static_assert(!NativePayloadOf<EventId::floating_ball_clicked, bool>);
static_assert(NativePayloadOf<EventId::system_input_method_changed, InputMethodInfo>);
static_assert(!NativePayloadOf<EventId::system_input_method_changed, Unlisted>);
static_assert(NativePayloadOf<EventId::running_apps_changed, std::vector<RunningApp>>);
static_assert(!NativePayloadOf<EventId::running_apps_changed, RunningApp>);
static_assert(!NativePayloadOf<EventId::running_apps_changed, std::vector<Unlisted>>);
static_assert(!NativePayloadOf<EventId::dock_items_updated, std::string>);                   // pages send it
static_assert(!NativePayloadOf<EventId::main_window_hide_animation_requested, std::uint64_t>);  // nobody does

TEST(NativeEvents, AMessageCarriesTheTablesNameAndWindowAndTheWrittenPayload) {
  struct Case {
    records::EventMessage message;
    std::string_view name, target, payload;
  };
  const Case cases[] = {
      {records::event<EventId::dock_window_visibility_changed>(true), "dock-window-visibility-changed", "", "true"},
      {records::event<EventId::main_window_show_animation_prepare_requested>(std::uint64_t{7}),
       "main-window-show-animation-prepare-requested", "main", "7"},
      {records::event<EventId::floating_ball_clicked>(), "floating-ball-clicked", "main", "null"},
      {records::event<EventId::ai_chat_query>(std::string("天气 \"今天\"")), "ai-chat-query", "ai-chat",
       "\"天气 \\\"今天\\\"\""},
      {records::event<EventId::system_input_method_changed>(InputMethodInfo{"中"}), "system-input-method-changed",
       "top-bar", "{\"label\":\"中\"}"},
      {records::event<EventId::running_apps_changed>(std::vector<RunningApp>{{"a"}, {"b"}}), "running-apps-changed", "",
       "[{\"id\":\"a\"},{\"id\":\"b\"}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.name, c.name);
    EXPECT_EQ(c.message.target, c.target) << c.name;
    EXPECT_EQ(c.message.payload, c.payload) << c.name;
  }
}

}  // namespace
