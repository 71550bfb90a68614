#pragma once

#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"

namespace quillon {

// Writes this run's receipt into the application data directory, so that a
// reader sees either the previous receipt or the whole new one. Returns
// whether it was written; every failure (no data directory, a folder that
// cannot be created, a write, flush or rename that fails) is false.
bool write_receipt(const LifecycleDiagnostics& diagnostics, bool clean_exit,
                   WebProcessTermination web_process_termination);

}  // namespace quillon
