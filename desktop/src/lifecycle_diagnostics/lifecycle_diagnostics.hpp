#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lifecycle_diagnostics/previous_exit.hpp"
#include "lifecycle_diagnostics/web_process_termination.hpp"

namespace quillon {

// How the previous run ended, read once at start-up from its receipt.
struct PreviousRun {
  PreviousExit exit = PreviousExit::unknown;
  WebProcessTermination web_process_termination = WebProcessTermination::unknown;
  friend bool operator==(const PreviousRun&, const PreviousRun&) = default;
};

// This run's lifecycle facts, registered as managed state by the start-up
// hook and read by the OS information command. Everything but the current
// web-process termination is fixed at construction, so readers need no lock
// for it.
class LifecycleDiagnostics {
 public:
  LifecycleDiagnostics(std::string launch_id, std::optional<std::filesystem::path> data_dir,
                       PreviousRun previous)
      : launch_id_(std::move(launch_id)), data_dir_(std::move(data_dir)), previous_(previous) {}

  // 32 lowercase hex digits, new at every start.
  const std::string& launch_id() const { return launch_id_; }
  // Absent when the application data directory could not be resolved.
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  const PreviousRun& previous() const { return previous_; }

  WebProcessTermination current_web_process_termination() const {
    std::lock_guard lock(mutex_);
    return current_termination_;
  }

  // Runs `work` with the current termination while holding its lock, so
  // that a receipt records the value that was current when it was written.
  template <typename Work>
  auto with_current_web_process_termination(Work&& work) const {
    std::lock_guard lock(mutex_);
    return work(current_termination_);
  }

 private:
  const std::string launch_id_;
  const std::optional<std::filesystem::path> data_dir_;
  const PreviousRun previous_;
  mutable std::mutex mutex_;  // guards current_termination_
  // Nothing in this program observes web-process terminations yet, so every
  // receipt of a run carries "none".
  WebProcessTermination current_termination_ = WebProcessTermination::none;
};

}  // namespace quillon
