#pragma once

#include <memory>

#include "bridge/managed_state.hpp"
#include "keep_awake/keep_awake_controller.hpp"

namespace quillon {

// Start-up: resolves the application data folder, reads the saved setting
// from keep-awake.json there, starts the worker thread and registers the
// controller (also when the thread could not start: its messages are then
// lost). `options` supplies the power request, clock and grace period; its
// folder and setting are replaced by what was found. Returns the controller.
std::shared_ptr<KeepAwakeController> start_keep_awake(ManagedState& state,
                                                      KeepAwakeOptions options = {});

// Exit: asks a registered controller's worker to release and end, waiting at
// most one second for its acknowledgement. Nothing to do without one.
void shut_down_keep_awake(ManagedState& state);

}  // namespace quillon
