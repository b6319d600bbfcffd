// The named commands of the pages: ids, argument keys and kinds in reading order, result kind, execution
// mode and whether a body is wired, all generated from command_table.json; and the exact name lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "commands/command_table.inc"

namespace commands {

enum class ExecutionMode : std::uint8_t { sync, task, blocking, ui_thread };

enum class ArgKind : std::uint8_t { string, string_list, bool_, f64, u64, i32, u32, optional_string, settings };

enum class CommandId : std::uint8_t {
#define ORVELANE_ID(id, ...) id,
  ORVELANE_COMMANDS(ORVELANE_ID)
#undef ORVELANE_ID
};

inline constexpr std::size_t kCommandCount = ORVELANE_COMMAND_COUNT;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  ExecutionMode mode;
  bool wired;         // the table says a body is in the tree
  bool paged;         // the page-side module has a wrapper for it
  bool takes_window;  // the frame injects the calling window
  std::string_view owner;
  std::string_view result;
  std::string_view no_reply_text;  // ui-thread commands: the answer when the closure never replies
  std::uint16_t first_arg;
  std::uint16_t arg_count;
};

const CommandSpec& spec(CommandId id);
std::span<const ArgSpec> args_of(CommandId id);
std::span<const CommandSpec> all_commands();

// Exact, byte-for-byte match of a command name: no case folding, trimming or prefix matching.
// Allocates nothing; an unknown name costs a length check and a few comparisons.
std::optional<CommandId> find_command(std::string_view name) noexcept;

constexpr std::size_t index_of(CommandId id) { return static_cast<std::size_t>(id); }

// The table's owner of each command, known at compile time: a group of bodies wires only its own.
inline constexpr std::string_view kCommandOwners[] = {
#define ORVELANE_OWNER(id, mode, wired, paged, window, owner, ...) owner,
    ORVELANE_COMMANDS(ORVELANE_OWNER)
#undef ORVELANE_OWNER
};
constexpr std::string_view owner_of(CommandId id) { return kCommandOwners[index_of(id)]; }

}  // namespace commands
