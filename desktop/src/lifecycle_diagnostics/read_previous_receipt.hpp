#pragma once

#include <filesystem>
#include <optional>

#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"

namespace quillon {

// Classifies how the previous run ended from the receipt it left in the
// application data directory, and consumes that receipt: a valid one is
// deleted after reading, an unusable one is deleted so that it does not keep
// reporting "unknown". Called once at start-up, before this run writes its own.
// Never fails; every problem is the classification "unknown".
PreviousRun read_previous_receipt(const std::optional<std::filesystem::path>& data_dir);

}  // namespace quillon
