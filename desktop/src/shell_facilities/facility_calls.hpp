#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/command.hpp"

// The facility groups the shell's facility table is built from; each file
// of this folder builds one group.
namespace quillon::facilities {

// opener: open URL, reveal item in folder; shell: open.
void add_opener_calls(std::vector<CommandEntry>& calls);
// windows: read-only queries and toggle maximize; web views: list,
// developer tools, position, size.
void add_window_calls(std::vector<CommandEntry>& calls);
// application information, operating system, paths, deep link.
void add_application_calls(std::vector<CommandEntry>& calls);
// events: emit, emit to.
void add_event_calls(std::vector<CommandEntry>& calls);
// process: exit, restart.
void add_process_calls(std::vector<CommandEntry>& calls);
// dialogs: message, open, save.
void add_dialog_calls(std::vector<CommandEntry>& calls);
// updater: check, download, download and install, install.
void add_updater_calls(std::vector<CommandEntry>& calls);

// A call that needs nothing but the invocation and answers at once.
CommandEntry sync_call(std::string_view name, SyncCommand run);

// A whole number argument within [low, high]; an absent or null value gives
// `fallback`.
ArgumentReader::Decoded<std::int64_t> integer_argument(CommandInvocation& call,
                                                       std::string_view key, std::int64_t low,
                                                       std::int64_t high, std::int64_t fallback);

// The page's error value for a shell failure: "<what>: <the shell's text>".
nlohmann::ordered_json shell_failure(std::string_view what, std::string_view detail);

}  // namespace quillon::facilities
