#pragma once

#include <functional>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// The hooks a streamed command reports agent activity and approvals to.
struct AgentActivityHooks {
  std::function<void()> approved;  // an authorization was approved
  std::function<void()> started;   // a streamed command's activity began
  std::function<void()> ended;     // and ended
};

// `execute_authorized_stream_command` and `cancel_stream_command`. The
// application provides the activity hooks when a call starts.
std::vector<CommandEntry> stream_commands(std::function<AgentActivityHooks(AppContext&)> activity);

}  // namespace quillon
