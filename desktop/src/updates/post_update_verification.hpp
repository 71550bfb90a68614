#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "updates/update_flow.hpp"

namespace quillon {

// What the start found about the previous run's installation.
enum class UpdateVerification : std::uint8_t {
  no_receipt,     // no data folder, or no receipt
  verified,       // the running version is the one installed
  needs_attempt,  // the running version is the one installed over
  unrelated,      // the running version is neither
  unavailable,    // a receipt that cannot be examined, deleted or trusted
};

// Reads and removes the receipt left by an installation and compares it
// with the running version: the verified outcome is logged, the user is
// told when the update did not take effect (and this waits for the dialog
// to be closed), and anything unusable ends in one warning. Never fails.
UpdateVerification verify_pending_update(const Result<std::filesystem::path>& data_dir,
                                         const std::string& current_version, const AskUser& ask);

}  // namespace quillon
