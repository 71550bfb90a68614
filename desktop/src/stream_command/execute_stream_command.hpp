#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "authorization/authorization_diagnostics.hpp"
#include "authorization/authorize_desktop_operation.hpp"
#include "bridge/command.hpp"
#include "process_job/process_job.hpp"
#include "stream_command/fence_diagnostic.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"
#include "updates/update_state.hpp"

namespace quillon {

// What a streamed command needs from the application.
struct StreamCommandServices {
  authorization::AuthorizationServices authorization;
  std::shared_ptr<StreamLifecycle> lifecycle;
  process_job::ProcessJobBackend& backend;
  DesktopUpdateState& update_state;

  // Agent activity for keep-awake; either may be empty.
  std::function<void()> activity_started;
  std::function<void()> activity_ended;
};

// One call as decoded on the UI thread.
struct StreamCommandCall {
  std::uint64_t page_generation = 0;  // read when the call arrived
  std::string page_origin;            // the calling document's origin
  std::string authorization_id;
  nlohmann::json message;
  OutputChannel on_event;
  authorization::AuthorizationDiagnostics diagnostics;
  FenceDiagnosticSwitches fence_switches;
};

// Runs one approved command to its end. Resolves with null once the terminal
// event was sent and the outcome published, or with the error value of a
// refusal.
boost::asio::awaitable<CommandResult> execute_stream_command(StreamCommandServices services,
                                                             StreamCommandCall call);

// The part of execute_stream_command after the server approved the
// operation: `authorized` is the authorized message it returned. Only
// execute_stream_command calls it in the application; benchmarks call it to
// time a command's start without the authorization request.
boost::asio::awaitable<CommandResult> execute_approved_stream_command(
    StreamCommandServices services, StreamCommandCall call, nlohmann::json authorized);

}  // namespace quillon
