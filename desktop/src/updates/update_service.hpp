#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "shell/shell.hpp"
#include "updates/release_updater.hpp"
#include "updates/update_task.hpp"

namespace quillon {

// What this build updates from: the manifest's address, the release-signing
// key (base64 of its public-key file; empty when the build cannot update)
// and the running version.
struct UpdateSettings {
  std::string endpoint;
  std::string public_key;
  std::string current_version;
};

// The application's updates: the release updater and the background update
// task that runs the flows, with dialogs through the shell and the restart
// through the shell's restart. Registered as managed state by the start-up
// hook and stopped by the exit hook; stop() ends a flow waiting for a dialog
// or a download and joins the task's thread.
class UpdateService {
 public:
  UpdateService(Shell& shell, DesktopUpdateState& state, UpdateSettings settings);
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;
  ~UpdateService() { stop(); }

  // Starts the background task: verification, launch check, daily checks.
  void start() { task_->start(); }
  // The Help menu's "Check for Updates…".
  void check_from_menu() { task_->request_manual_check(); }
  void stop() { task_->stop(); }
  // A check the page asked for: the release newer than the running one,
  // none, or the error text. Blocks for at most the check's 30 seconds.
  Result<std::optional<FoundUpdate>> check_for_page() {
    return updater_->check(std::chrono::seconds(30), {{"cache-control", "no-cache"}});
  }

 private:
  std::stop_source stop_;
  std::unique_ptr<ReleaseUpdater> updater_;
  std::unique_ptr<UpdateTask> task_;
};

}  // namespace quillon
