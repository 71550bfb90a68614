#pragma once

#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// Both keep-awake commands answer pages that are not the trusted main page
// with this text.
inline constexpr std::string_view kKeepAwakeUnavailableForPage =
    "Keep awake is unavailable for this page";

// `get_keep_awake_enabled`: the current setting as a JSON boolean.
CommandResult get_keep_awake_enabled(CommandInvocation& call);

// `set_keep_awake_enabled` with `enabled` (boolean): saves the setting, then
// applies it; the result is the setting after the change.
CommandResult set_keep_awake_enabled(CommandInvocation& call);

// The two commands as entries of the application's command table; both run
// on the UI thread.
std::vector<CommandEntry> keep_awake_commands();

}  // namespace quillon
