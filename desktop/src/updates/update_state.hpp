#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

inline constexpr std::string_view kInstallingUpdate =
    "Desktop is installing an update. Reopen the app before retrying.";
inline constexpr std::string_view kUpdateAlreadyInstalling =
    "An update is already being installed.";
inline constexpr std::string_view kStopUnconfirmedBlocksUpdate =
    "Desktop could not confirm a command stopped. Updates are blocked for this session. Finish "
    "or close any remaining commands, then close and reopen Desktop before updating.";
inline constexpr std::string_view kActiveWorkBlocksUpdate =
    "Desktop will not install while commands, terminal sessions, or file operations are active. "
    "Your current work has not been stopped. To finish it first, choose Later, then Help > Check "
    "for Updates.";

class UpdateActivityGuard;

// The meeting point of running work and update installation: work holds an
// activity guard while it runs, and installation passes a gate that checks,
// under the same lock, that no guard is held before it marks installation as
// begun. The process has one instance (desktop_update_state()); tests make
// their own.
class DesktopUpdateState {
 public:
  DesktopUpdateState() = default;
  DesktopUpdateState(const DesktopUpdateState&) = delete;
  DesktopUpdateState& operator=(const DesktopUpdateState&) = delete;

  // A guard for one running operation, refused once installation has begun.
  Result<UpdateActivityGuard> take_activity_guard();

  // Blocks installation for the rest of the process: a command's stop could
  // not be confirmed, so work may still be running.
  void mark_stop_unconfirmed();

  // The gate of the installer: succeeds and marks installation as begun only
  // when nothing blocks it; otherwise returns the reason to show the user.
  Status try_begin_install();

  // Rolls back try_begin_install when installation could not start or failed.
  void end_install_attempt();

  std::uint64_t active_operations() const;

 private:
  friend class UpdateActivityGuard;
  void release_activity();

  // The update-state lock. Held only for the few field reads and writes
  // below, never across a wait or input/output, and never together with the
  // stream registry lock.
  mutable std::mutex mutex_;
  std::uint64_t active_operations_ = 0;  // live guards
  bool installing_ = false;              // passed the gate, not rolled back
  bool stop_unconfirmed_ = false;        // set once, never cleared
};

// Stands for one running operation while it is alive. Movable, not copyable;
// a moved-from guard stands for nothing.
class [[nodiscard]] UpdateActivityGuard {
 public:
  UpdateActivityGuard(UpdateActivityGuard&& other) noexcept : state_(other.state_) {
    other.state_ = nullptr;
  }
  UpdateActivityGuard& operator=(UpdateActivityGuard&& other) noexcept;
  UpdateActivityGuard(const UpdateActivityGuard&) = delete;
  UpdateActivityGuard& operator=(const UpdateActivityGuard&) = delete;
  ~UpdateActivityGuard();

 private:
  friend class DesktopUpdateState;
  explicit UpdateActivityGuard(DesktopUpdateState& state) : state_(&state) {}
  DesktopUpdateState* state_;
};

// The one instance of the process, created on first use and never destroyed,
// so guards held by threads that outlive main() stay valid.
DesktopUpdateState& desktop_update_state();

}  // namespace quillon
