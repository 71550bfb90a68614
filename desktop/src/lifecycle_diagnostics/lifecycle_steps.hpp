#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/managed_state.hpp"

namespace quillon {

// The start-up step of the receipt: reads how the previous run ended, writes
// this run's receipt (not yet exited cleanly) and registers
// LifecycleDiagnostics whatever happened. A receipt that cannot be written
// is a warning, never a reason to stop starting.
void start_lifecycle_diagnostics(ManagedState& state,
                                 const std::optional<std::filesystem::path>& data_dir,
                                 const std::string& launch_id);

// The exit step of the receipt: rewrites this run's receipt with the clean
// exit recorded. Does nothing when LifecycleDiagnostics is not registered.
void record_lifecycle_clean_exit(const ManagedState& state);

}  // namespace quillon
