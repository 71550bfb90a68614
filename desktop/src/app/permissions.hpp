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

// Whether one of the permission sets, or the shell facilities the page is
// granted, admits the call (exact, byte for byte; no aliases, no prefixes).
bool is_command_permitted(std::string_view command);

// The URL of the application's own start page.
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";

// Whether a page of this origin (or at this URL; only the scheme, host and
// port are read) may call commands at all: the application's own page
// (app://localhost), http://localhost on any port, and the product's web
// origin over https.
bool is_in_call_scope(std::string_view origin);

}  // namespace quillon
