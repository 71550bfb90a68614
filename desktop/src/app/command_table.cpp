/*
 * Builds and queries the table that turns a command name from the page into the entry to run.
 * application_commands() fills it, taking single entries and whole lists from the subsystems, and
 * lookups afterwards only read it. Commands that count as agent activity receive a function rather
 * than finished hooks, because no AppContext exists yet while the table is being built.
 */
#include "app/command_table.hpp"

#include "desktop_files/desktop_file_commands.hpp"
#include "environment/capability_commands.hpp"
#include "environment/desktop_os_info.hpp"
#include "environment/environment_id.hpp"
#include "keep_awake/keep_awake_commands.hpp"
#include "keep_awake/keep_awake_controller.hpp"
#include "notifications/notification_commands.hpp"
#include "shell_facilities/shell_facilities.hpp"
#include "signin/desktop_auth_states.hpp"
#include "stream_command/stream_commands.hpp"
#include "terminal/pty_commands.hpp"

namespace quillon {

void CommandTable::add(CommandEntry entry) {
  // The key needs its own copy of the name, taken before the entry is moved into the map. Adding a
  // name twice keeps the later entry.
  std::string name = entry.name;
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // The map's transparent comparator accepts the view directly, without building a string. The
  // returned pointer refers into the map, so it lasts only as long as the table and that entry do.
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

// The views point at the map's keys, so they must not outlive the table.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_)
    names.push_back(name);
  return names;
}

// Approvals and streamed commands are agent activity for keep-awake, when
// its controller is registered.
static AgentActivityHooks agent_activity_hooks(AppContext& app) {
  // Looked up at each call, so a controller registered after the table was built is still found.
  // Without one, the hooks come back default-initialized.
  auto keep_awake = app.state.get<KeepAwakeController>();
  if (!keep_awake)
    return {};
  return {
      .approved = [keep_awake] { keep_awake->activity_touched(); },
      .started = [keep_awake] { keep_awake->activity_started(); },
      .ended = [keep_awake] { keep_awake->activity_ended(); },
  };
}

CommandTable application_commands() {
  CommandTable table;
  table.add({"get_dev_auth_port",
             SyncCommand([](CommandInvocation&) -> CommandResult { return dev_auth_port(); })});
  table.add({"get_command_stdin_support", SyncCommand([](CommandInvocation&) -> CommandResult {
               return command_stdin_support();
             })});
  table.add({"get_environment_id", SyncCommand([](CommandInvocation&) -> CommandResult {
               auto identifier = environment_id();
               if (!identifier)
                 return std::unexpected(nlohmann::json(identifier.error()));
               return nlohmann::json(*identifier);
             })});
  table.add({"get_desktop_os_info", SyncCommand([](CommandInvocation& call) -> CommandResult {
               return desktop_os_info(call.app->state);
             })});
  table.add(prepare_desktop_auth_state_command());
  for (CommandEntry& entry : shell_facility_calls())
    table.add(std::move(entry));
  for (CommandEntry& entry : keep_awake_commands())
    table.add(std::move(entry));
  for (CommandEntry& entry : notification_commands())
    table.add(std::move(entry));
  // Passes the function itself, which defers the controller lookup until it is called with an
  // AppContext.
  for (CommandEntry& entry : stream_commands(agent_activity_hooks))
    table.add(std::move(entry));
  for (CommandEntry& entry :
       desktop_file_commands([](AppContext& app) { return agent_activity_hooks(app).approved; }))
    table.add(std::move(entry));
  for (CommandEntry& entry :
       pty_commands([](AppContext& app) { return agent_activity_hooks(app).approved; }))
    table.add(std::move(entry));
  return table;
}

}  // namespace quillon
