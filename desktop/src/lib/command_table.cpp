/*
 * Stores commands by name for lookup and builds the application's table of synchronous commands.
 */
#include "lib/command_table.hpp"

#include "signin/capability_commands.hpp"

namespace quillon {

void CommandTable::add(CommandEntry entry) {
  // Copied before the call below, which moves the entry itself. Adding a name again replaces the
  // earlier entry.
  std::string name = entry.name;
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

// Returns null for an unknown name, so callers must check.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

CommandTable application_commands() {
  CommandTable table;
  table.add({"get_dev_auth_port", SyncCommand([](CommandInvocation&) -> CommandResult {
               return dev_auth_port();
             })});
  table.add({"get_command_stdin_support", SyncCommand([](CommandInvocation&) -> CommandResult {
               return command_stdin_support();
             })});
  return table;
}

}  // namespace quillon
