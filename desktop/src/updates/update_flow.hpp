#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/shell.hpp"
#include "updates/update_state.hpp"
#include "updates/updater.hpp"

namespace quillon {

// Shows a dialog and waits for the user: the index of the chosen button, or
// nothing when it was closed otherwise.
using AskUser = std::function<std::optional<std::size_t>(const MessageDialog&)>;

// What an update flow works with; tests script each part.
struct UpdateFlowEnvironment {
  Updater& updater;
  DesktopUpdateState& state;
  // The application data folder, resolved when a flow starts.
  std::function<Result<std::filesystem::path>()> data_dir;
  std::string current_version;
  AskUser ask;
  std::chrono::seconds check_timeout{30};
  std::chrono::seconds download_timeout{900};
};

// Checks for a newer release and, with the user's consent, downloads,
// verifies and installs it, then restarts. At most one flow runs at a time:
// a flow started while another runs returns at once. Every outcome is a log
// line or a dialog.
class UpdateFlow {
 public:
  explicit UpdateFlow(UpdateFlowEnvironment environment) : env_(std::move(environment)) {}

  // `automatic` for the launch and scheduled checks, not for the menu.
  void run(bool automatic);
  bool in_progress() const { return in_progress_.load(); }

 private:
  void run_claimed(bool automatic);
  Result<std::optional<FoundUpdate>> check();

  UpdateFlowEnvironment env_;
  std::atomic<bool> in_progress_{false};
};

}  // namespace quillon
