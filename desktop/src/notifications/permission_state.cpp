/*
 * Decides which permission answer the page gets and spells it as text. Reasons known locally are
 * checked first, so the desktop is asked only when its setting can still change the answer.
 */
#include "notifications/permission_state.hpp"

#include <system_error>

namespace quillon {

std::string_view permission_state_name(PermissionState state) {
  switch (state) {
    case PermissionState::granted:
      return "granted";
    case PermissionState::prompt:
      return "prompt";
    case PermissionState::denied:
      return "denied";
    case PermissionState::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

bool is_build_tree_program(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  // For /src/build/bin/app the file looked for is /src/build/CMakeCache.txt; a bare program name
  // has an empty folder and stops here.
  if (folder.filename() != "bin")
    return false;
  // With an error code, a failed lookup yields false instead of throwing, so the program counts as
  // installed.
  std::error_code error;
  return std::filesystem::is_regular_file(folder.parent_path() / "CMakeCache.txt", error);
}

PermissionState permission_state(bool ready, const std::optional<std::filesystem::path>& program,
                                 const std::function<platform::NotificationSetting()>& setting) {
  if (!ready)
    return PermissionState::unavailable;
  if (program && is_build_tree_program(*program))
    return PermissionState::unavailable;
  switch (setting()) {
    case platform::NotificationSetting::enabled:
      return PermissionState::granted;
    case platform::NotificationSetting::disabled:
      return PermissionState::denied;
    case platform::NotificationSetting::unavailable:
      return PermissionState::unavailable;
  }
  return PermissionState::unavailable;
}

}  // namespace quillon
