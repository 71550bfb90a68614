#include <cstdint>

#include "shell_facilities/facility_calls.hpp"

namespace quillon::facilities {

void add_process_calls(std::vector<CommandEntry>& calls) {
  // Ends the application the normal way: the exit steps run (streamed
  // commands and terminal sessions are stopped) before the process ends
  // with the page's status.
  calls.push_back(sync_call("plugin:process|exit", [](CommandInvocation& call) -> CommandResult {
    auto status = integer_argument(call, "code", INT32_MIN, INT32_MAX, 0);
    if (!status)
      return std::unexpected(status.error());
    call.app->shell.request_exit(static_cast<int>(*status));
    return nlohmann::ordered_json(nullptr);
  }));
  // The same exit steps, then the program starts again in this process with
  // its original arguments.
  calls.push_back(sync_call("plugin:process|restart", [](CommandInvocation& call) -> CommandResult {
    call.app->shell.request_restart();
    return nlohmann::ordered_json(nullptr);
  }));
}

}  // namespace quillon::facilities
