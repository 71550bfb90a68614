#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quillon {

// The file in the application data directory that holds the environment
// identifier.
inline constexpr std::string_view kEnvironmentIdFileName = "environment-id";

// The per-installation identifier of this machine, a version-4 UUID in its
// lowercase hyphenated form, kept in `environment-id` in `data_dir`. The
// first call creates it; every later call, in this process or another,
// returns the same text. Of processes that create it at the same time
// exactly one wins and all return the winner's identifier. A file that holds
// something else is reported, never repaired: the parser's text, or
// "Invalid environment identity version" for a UUID of another version.
Result<std::string> environment_id_in(const std::filesystem::path& data_dir);

// The same for the application data directory of the current user.
Result<std::string> environment_id();

}  // namespace quillon
