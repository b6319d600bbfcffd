/*
 * Expands the generated command macros into constant tables and answers lookups from them. The
 * spec table stands in enum order, so an id converts directly to its index, while a second array
 * holds the ids sorted for searching by name. Both are built at compile time, so lookups read only
 * immutable data.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <array>

namespace commands {
namespace {

using enum ExecutionMode;

// One flat list for all commands; a spec's first_arg and arg_count cut out its own slice.
constexpr std::array<ArgSpec, ORVELANE_COMMAND_ARG_COUNT> kArgs = {{
#define ORVELANE_ARG(key, kind) {key, ArgKind::kind},
    ORVELANE_COMMAND_ARGS(ORVELANE_ARG)
#undef ORVELANE_ARG
}};

constexpr std::array<CommandSpec, kCommandCount> kSpecs = {{
#define ORVELANE_SPEC(id, mode, wired, paged, window, owner, result, no_reply, first, count) \
  {#id, mode, wired, paged, window, owner, result, no_reply, first, count},
    ORVELANE_COMMANDS(ORVELANE_SPEC)
#undef ORVELANE_SPEC
}};

// Length decides first, so "zz" sorts before "abc". The sort and the search must both use this
// order, or lower_bound would miss names.
constexpr bool shorter_or_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Command ids ordered by (length, bytes), for a binary search that never looks at a name of another length.
constexpr std::array<CommandId, kCommandCount> kByName = [] {
  std::array<CommandId, kCommandCount> ids{};
  for (std::size_t i = 0; i < kCommandCount; ++i) ids[i] = static_cast<CommandId>(i);
  std::sort(ids.begin(), ids.end(), [](CommandId a, CommandId b) {
    return shorter_or_before(kSpecs[static_cast<std::size_t>(a)].name, kSpecs[static_cast<std::size_t>(b)].name);
  });
  return ids;
}();

constexpr std::size_t kShortest = kSpecs[static_cast<std::size_t>(kByName.front())].name.size();
constexpr std::size_t kLongest = kSpecs[static_cast<std::size_t>(kByName.back())].name.size();

}  // namespace

const CommandSpec& spec(CommandId id) { return kSpecs[index_of(id)]; }

std::span<const ArgSpec> args_of(CommandId id) {
  const CommandSpec& s = spec(id);
  return std::span<const ArgSpec>(kArgs).subspan(s.first_arg, s.arg_count);
}

std::span<const CommandSpec> all_commands() { return kSpecs; }

std::optional<CommandId> find_command(std::string_view name) noexcept {
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  auto it = std::lower_bound(kByName.begin(), kByName.end(), name, [](CommandId id, std::string_view n) {
    return shorter_or_before(kSpecs[static_cast<std::size_t>(id)].name, n);
  });
  // lower_bound yields the first name not ordered before the input, which may be a different one,
  // so equality decides.
  if (it != kByName.end() && kSpecs[static_cast<std::size_t>(*it)].name == name) return *it;
  return std::nullopt;
}

}  // namespace commands
