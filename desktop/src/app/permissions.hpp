#pragma once

#include <array>
#include <span>
#include <string_view>

namespace quillon {

// A named set of commands that the application's capability grants to the
// main window.
struct PermissionSet {
  std::string_view name;
  std::span<const std::string_view> commands;
};

// The three permission sets of the application.
std::span<const PermissionSet> permission_sets();

// Whether one of the permission sets admits the command (exact, byte for
// byte; no aliases, no prefixes).
bool is_command_permitted(std::string_view command);

}  // namespace quillon
