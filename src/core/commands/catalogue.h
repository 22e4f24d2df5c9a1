// The catalogue of every front-end command the pages may call: name, kind,
// the subsystem whose body answers it, and the payload keys in the order
// they are read. Subsystems register their commands in the CommandTable;
// this list is what the table must grow into, so a stray or misspelt
// registration is caught and the commands still missing stay visible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/commands/command_table.h"

namespace twk::core::commands {

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // source folder of the body: core, windows, capture, ai, ...
  std::vector<std::string_view> keys;
};

inline constexpr std::size_t kCatalogueSize = 144;

const std::vector<CommandSpec>& command_catalogue();
const CommandSpec* find_in_catalogue(std::string_view name);

std::string_view kind_name(CommandKind kind);

// Every way `table` departs from the catalogue, one sentence each: a name
// that is not in it, a registration of the wrong kind, keys that differ.
// Empty when the table is a faithful subset.
std::vector<std::string> catalogue_mismatches(const CommandTable& table);

// The catalogue entries that `table` does not register yet, in catalogue order.
std::vector<const CommandSpec*> unregistered_commands(const CommandTable& table);

}  // namespace twk::core::commands
