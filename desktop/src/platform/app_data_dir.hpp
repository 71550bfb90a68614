#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace quillon::platform {

// The per-user application data folder named by the application identifier
// ($XDG_DATA_HOME/com.quillon.desktop, by default under ~/.local/share),
// created when missing.
Result<std::filesystem::path> application_data_dir();

}  // namespace quillon::platform
