#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/managed_state.hpp"

namespace quillon {

// How the previous run ended, as the receipt it left tells it.
enum class PreviousExit : std::uint8_t {
  clean,    // its receipt says it exited cleanly
  unclean,  // its receipt says it was still running: crash, kill or power loss
  none,     // no receipt: the first run, or the receipt was removed
  unknown,  // a receipt that could not be examined or was unusable
};

// "clean", "unclean", "none" or "unknown".
std::string_view previous_exit_name(PreviousExit exit);

// How a run's web process ended, as written in the lifecycle receipt.
enum class WebProcessTermination : std::uint8_t { none, crashed, memory_limit, api, unknown };

// "none", "crashed", "memory_limit", "api" or "unknown".
std::string_view web_process_termination_name(WebProcessTermination kind);

// The kind with this exact name; nothing for any other text.
std::optional<WebProcessTermination> web_process_termination_from_name(std::string_view name);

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
  // The program does not observe its web process ending, so every receipt
  // of a run carries "none".
  WebProcessTermination current_termination_ = WebProcessTermination::none;
};

// At start-up: reads how the previous run ended, writes this run's receipt
// (no clean exit recorded) and registers LifecycleDiagnostics whatever
// happened. A receipt that cannot be written is a warning, never a reason to
// stop starting.
void start_lifecycle_diagnostics(ManagedState& state,
                                 const std::optional<std::filesystem::path>& data_dir,
                                 const std::string& launch_id);

// At exit: rewrites this run's receipt with the clean exit recorded. Does
// nothing when LifecycleDiagnostics is not registered.
void record_lifecycle_clean_exit(const ManagedState& state);

}  // namespace quillon
