#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace quillon::log {

// The log targets of the program. Every line names one of them, so a reader
// (or a test) can tell which subsystem wrote it.
inline constexpr const char* kApp = "quillon_desktop_lib";
inline constexpr const char* kPty = "quillon_desktop_lib::pty";
inline constexpr const char* kKeepAwake = "quillon_desktop_lib::keep_awake";
inline constexpr const char* kNotifications = "quillon_desktop_lib::notifications::plugin";
inline constexpr const char* kLifecycle = "quillon_desktop_lib::lifecycle_diagnostics";

// Sets up one logger per target, all writing one line per message to
// standard error with the level and the target. The level comes from
// SPDLOG_LEVEL (for example "debug" or "info,quillon_desktop_lib::pty=trace"),
// default info. Safe to call more than once; later calls change nothing.
void init_logging();

// The logger of a target. Calls init_logging() first if nobody has, so code
// under test logs the same way as the program.
spdlog::logger& logger(const char* target);

// Shorthand for the target most code uses.
inline spdlog::logger& app() {
  return logger(kApp);
}

}  // namespace quillon::log
