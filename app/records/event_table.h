// The program's events as app/records/event_table.json lists them: ids, names, who sends each, the
// window it goes to and its payload kind. Native senders name an event only by its id here; the
// payload is written by records::event (events.h), which takes only a value of the table's kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/event_table.inc"

namespace records {

enum class EventId : std::uint8_t {
#define ORVELANE_EVENT_ID(id, ...) id,
  ORVELANE_EVENTS(ORVELANE_EVENT_ID)
#undef ORVELANE_EVENT_ID
};

struct EventSpec {
  std::string_view name;
  bool sent_natively;
  bool sent_by_pages;
  std::string_view target;   // a window label; empty: every window
  std::string_view payload;  // null, bool, u64, string, json, a type's name, or a name and []
};

inline constexpr std::array<EventSpec, ORVELANE_EVENT_COUNT> kEventSpecs = {{
#define ORVELANE_EVENT_SPEC(id, name, native, page, target, payload) {name, native, page, target, payload},
    ORVELANE_EVENTS(ORVELANE_EVENT_SPEC)
#undef ORVELANE_EVENT_SPEC
}};

constexpr const EventSpec& event_spec(EventId id) { return kEventSpecs[static_cast<std::size_t>(id)]; }
constexpr std::string_view event_name(EventId id) { return event_spec(id).name; }

// One event as a native sender hands it over: the table's name and window, the payload as JSON text.
struct EventMessage {
  std::string_view name;
  std::string_view target;  // empty: every window
  std::string payload;
};

}  // namespace records
