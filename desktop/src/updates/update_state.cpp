/*
 * Counts running operations and decides, under one mutex, whether work or an installation may
 * begin; guards give their count back when destroyed or overwritten.
 */
#include "updates/update_state.hpp"

#include <string>

namespace quillon {

Result<UpdateActivityGuard> DesktopUpdateState::take_activity_guard() {
  std::lock_guard lock(mutex_);
  if (installing_)
    return fail(std::string(kInstallingUpdate));
  ++active_operations_;
  // The temporary is moved from before it is destroyed, so its destructor does not call
  // release_activity, which would lock the held mutex again.
  return UpdateActivityGuard(*this);
}

void DesktopUpdateState::release_activity() {
  std::lock_guard lock(mutex_);
  --active_operations_;
}

void DesktopUpdateState::mark_stop_unconfirmed() {
  std::lock_guard lock(mutex_);
  stop_unconfirmed_ = true;
}

Status DesktopUpdateState::try_begin_install() {
  std::lock_guard lock(mutex_);
  if (installing_)
    return fail(std::string(kUpdateAlreadyInstalling));
  if (stop_unconfirmed_)
    return fail(std::string(kStopUnconfirmedBlocksUpdate));
  if (active_operations_ > 0)
    return fail(std::string(kActiveWorkBlocksUpdate));
  installing_ = true;
  return {};
}

// Leaves an unconfirmed stop in place, so the next attempt can still be refused.
void DesktopUpdateState::end_install_attempt() {
  std::lock_guard lock(mutex_);
  installing_ = false;
}

std::uint64_t DesktopUpdateState::active_operations() const {
  std::lock_guard lock(mutex_);
  return active_operations_;
}

UpdateActivityGuard& UpdateActivityGuard::operator=(UpdateActivityGuard&& other) noexcept {
  // A self-move would otherwise release the operation while it is still running.
  if (this != &other) {
    if (state_ != nullptr)
      state_->release_activity();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

UpdateActivityGuard::~UpdateActivityGuard() {
  if (state_ != nullptr)
    state_->release_activity();
}

DesktopUpdateState& desktop_update_state() {
  static auto* const state = new DesktopUpdateState();
  return *state;
}

}  // namespace quillon
