#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// The file in the application data folder that keeps the user's choice.
inline constexpr std::string_view kKeepAwakeFileName = "keep-awake.json";
// The page's error when the choice could not be saved.
inline constexpr std::string_view kKeepAwakeSaveFailed = "Could not save this setting. Try again.";

// The saved setting in `data_dir`. Anything but a regular file of at most 256
// bytes holding a JSON object whose `enabled` member is a boolean means that
// nothing usable was saved, which is true (keep awake).
bool read_keep_awake_setting(const std::filesystem::path& data_dir);

// Saves the setting as {"enabled":<flag>} so that a reader never sees half a
// file, creating the folder when it is missing. Failures are logged with
// their reason ("unavailable" without a folder, "save_failed" otherwise) and
// returned as kKeepAwakeSaveFailed.
Status save_keep_awake_setting(const std::optional<std::filesystem::path>& data_dir, bool enabled);

}  // namespace quillon
