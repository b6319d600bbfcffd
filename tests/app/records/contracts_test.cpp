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

// Nested inside Wide below, where its own two members must not be counted.
struct Inner {
  int a = 0;
  std::string b;
};
// One member of each kind that the count has to cope with. The defaulted comparison is a function
// and adds nothing to the count.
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
// Same members as Covered, but its field table below leaves one out; this is the case the coverage
// check has to catch.
struct OneLineShort {
  std::string name;
  bool on = false;
};
// Its second member is not in the field table but is declared as kept apart, which the coverage
// check accepts.
struct KeptApart {
  std::string name;
  std::optional<std::vector<std::int64_t>> extra;
};
// Records named as two of the table's payload kinds, and one named as none.
constexpr std::string_view kNamedAs[] = {"InputMethodInfo", "RunningApp", "Unlisted"};
// The number makes each instance a type of its own, although all have the same single member. It
// also picks the record's name from kNamedAs, so a type can pass for one of the table's payload
// kinds by name alone.
template <int I>
struct Named {
  std::string text;
};
using InputMethodInfo = Named<0>;
using RunningApp = Named<1>;
using Unlisted = Named<2>;

}  // namespace

namespace records {
template <>
struct Record<Covered> {
  static constexpr std::string_view name = "Covered";
  static constexpr auto fields = std::make_tuple(required("name", &Covered::name), required("on", &Covered::on));
};
// Leaves out on, so the coverage check must be false for it.
template <>
struct Record<OneLineShort> {
  static constexpr std::string_view name = "OneLineShort";
  static constexpr auto fields = std::make_tuple(required("name", &OneLineShort::name));
};
template <>
struct Record<KeptApart> {
  static constexpr std::string_view name = "KeptApart";
  static constexpr auto fields = std::make_tuple(required("name", &KeptApart::name));
  // Names the member that is deliberately missing from fields, so that an omission by mistake can
  // still be told from an intended one.
  static constexpr auto kept_apart = std::make_tuple(&KeptApart::extra);
};
template <int I>
struct Record<Named<I>> {
  static constexpr std::string_view name = kNamedAs[I];
  static constexpr auto fields = std::make_tuple(required("text", &Named<I>::text));
};
}  // namespace records

namespace {

using records::EventId;
using records::NativePayloadOf;

// Members of every kind a record holds, nested aggregates and optionals among them.
static_assert(records::member_count<Inner>() == 2);
// The nested Inner counts as one member and not as its two, which gives eight and not nine.
static_assert(records::member_count<Wide>() == 8);
static_assert(records::fields_cover_members<Covered>());
// The check is a plain bool, so the failing case can be asserted here instead of breaking the
// build.
static_assert(!records::fields_cover_members<OneLineShort>());
static_assert(records::fields_cover_members<KeptApart>());

// The kind, and the sender, as the table gives them.
static_assert(NativePayloadOf<EventId::dock_window_visibility_changed, bool>);
static_assert(!NativePayloadOf<EventId::dock_window_visibility_changed, std::string>);
static_assert(NativePayloadOf<EventId::main_window_show_animation_prepare_requested, std::uint64_t>);
// The integer type must match exactly; an int is refused although it would convert to the wider
// type.
static_assert(!NativePayloadOf<EventId::main_window_show_animation_prepare_requested, int>);
static_assert(NativePayloadOf<EventId::floating_ball_clicked, std::nullptr_t>);
// An event without a payload takes nullptr_t and nothing else; it is written as null.
static_assert(!NativePayloadOf<EventId::floating_ball_clicked, bool>);
static_assert(NativePayloadOf<EventId::system_input_method_changed, InputMethodInfo>);
// Has the same shape as the accepted type and differs only in its record name, so the name is what
// decides.
static_assert(!NativePayloadOf<EventId::system_input_method_changed, Unlisted>);
static_assert(NativePayloadOf<EventId::running_apps_changed, std::vector<RunningApp>>);
// The table asks for a list here, so a single record is refused, and so is a list whose elements
// have another name.
static_assert(!NativePayloadOf<EventId::running_apps_changed, RunningApp>);
static_assert(!NativePayloadOf<EventId::running_apps_changed, std::vector<Unlisted>>);
static_assert(!NativePayloadOf<EventId::dock_items_updated, std::string>);                   // pages send it
static_assert(!NativePayloadOf<EventId::main_window_hide_animation_requested, std::uint64_t>);  // nobody does

// Follows typed payloads through to the message: the event id alone supplies name and target, and
// the payload is compact JSON. Quotes inside a string are escaped, while Chinese text stays as
// UTF-8.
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
       "top-bar", "{\"text\":\"中\"}"},
      {records::event<EventId::running_apps_changed>(std::vector<RunningApp>{{"a"}, {"b"}}), "running-apps-changed", "",
       "[{\"text\":\"a\"},{\"text\":\"b\"}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.name, c.name);
    EXPECT_EQ(c.message.target, c.target) << c.name;
    EXPECT_EQ(c.message.payload, c.payload) << c.name;
  }
}

}  // namespace
