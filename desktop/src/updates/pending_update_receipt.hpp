#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// The receipt an installation leaves for the next start, so that it can
// tell whether the update took effect.
inline constexpr std::string_view kPendingUpdateFileName = "pending-desktop-update.json";
// The largest receipt the next start reads.
inline constexpr std::size_t kMaxPendingUpdateBytes = 1024;

inline constexpr std::string_view kInvalidUpdateVersion = "Invalid update version";
inline constexpr std::string_view kReceiptFolderFailed = "Could not prepare update verification";
inline constexpr std::string_view kReceiptWriteFailed =
    "Could not save update verification. The update was not started.";

struct PendingUpdateReceipt {
  std::string from;    // the version running when installation started
  std::string target;  // the version being installed
};

// Compact JSON with `from` then `target`.
std::string serialize_pending_update(const PendingUpdateReceipt& receipt);

// A receipt as the next start accepts it: a JSON object with the text
// members `from` and `target` (others ignored, duplicate keys refused), both
// valid receipt versions and different from each other.
std::optional<PendingUpdateReceipt> parse_pending_update(std::string_view text);

// Writes the receipt into the data folder (created with its parents) so
// that it is never seen half-written. The error is the reason shown to the
// user: an invalid or unchanged version, a folder that cannot be made, or a
// file that cannot be written (no temporary file is left behind).
Status write_pending_update(const std::filesystem::path& data_dir,
                            const PendingUpdateReceipt& receipt);

}  // namespace quillon
