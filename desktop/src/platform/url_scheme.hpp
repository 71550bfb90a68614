#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quillon::platform {

// What the operating system needs to hand URLs of a scheme to this program.
struct UrlSchemeHandler {
  std::string scheme;             // e.g. "quillon"
  std::string handler_id;         // names the registration (a desktop-file id on Linux)
  std::string application_name;   // shown where the system lists handlers
  std::filesystem::path program;  // the absolute path of the running program
  std::chrono::milliseconds helper_limit{10000};  // per helper program the registration runs
};

// Makes this program the current user's handler of the scheme, replacing an
// earlier registration (of this or another copy of the program). On Linux: a
// desktop entry written atomically to $XDG_DATA_HOME/applications, then
// update-desktop-database on that folder and xdg-mime to make it the default
// for x-scheme-handler/<scheme>. Each helper runs at most `helper_limit`; a
// helper that is missing, fails or overruns fails the registration. The
// error names the step that failed.
Status register_url_scheme(const UrlSchemeHandler& handler);

// The absolute path of the running program.
Result<std::filesystem::path> running_program_path();

}  // namespace quillon::platform
