/*
 * Picks the per-user data folder from the environment and makes sure it exists before returning
 * it.
 */
#include <cstdlib>
#include <system_error>

#include "platform/app_data_dir.hpp"

namespace quillon::platform {

Result<std::filesystem::path> application_data_dir() {
  std::filesystem::path base;
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && data_home[0] == '/') {
    // XDG_DATA_HOME=/data gives /data/com.quillon.desktop; an unset, empty or relative value falls
    // through to HOME.
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("no home folder");
  }
  std::filesystem::path folder = base / "com.quillon.desktop";
  std::error_code error;
  // Also creates missing parents; a folder that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(error.message());
  return folder;
}

}  // namespace quillon::platform
