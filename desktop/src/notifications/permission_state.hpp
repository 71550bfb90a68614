#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/desktop_notifier.hpp"

namespace quillon {

// Whether the page may expect its notifications to be seen. "prompt" is part
// of the page's vocabulary but never answered here: no desktop asks the user
// on an application's behalf.
enum class PermissionState : std::uint8_t { granted, prompt, denied, unavailable };

// "granted", "prompt", "denied" or "unavailable".
std::string_view permission_state_name(PermissionState state);

// Whether the program runs straight from a build folder: its folder is `bin`
// directly inside a folder that holds CMakeCache.txt. Such a program has no
// installed desktop entry or icon for the desktop to show its notifications
// under.
bool is_build_tree_program(const std::filesystem::path& program);

// The answer for the page: "unavailable" when notifications did not start
// (`ready` false) or the program runs from a build folder (`program`, when
// known), else what the desktop's setting says, asked of `setting` only then.
PermissionState permission_state(bool ready, const std::optional<std::filesystem::path>& program,
                                 const std::function<platform::NotificationSetting()>& setting);

}  // namespace quillon
