/*
 * Issues one-time sign-in states and redeems each at most once. The page command calls prepare,
 * which stores an expiry under a fresh random key, and a later deep link calls consume, which
 * removes it. Both drop expired entries under the mutex first, so no timer is needed.
 */
#include "signin/desktop_auth_states.hpp"

#include <algorithm>
#include <utility>

#include "bridge/arguments.hpp"
#include "core/uuid.hpp"

namespace quillon {

PendingDesktopAuthStates::PendingDesktopAuthStates(Clock now) : now_(std::move(now)) {}

std::string PendingDesktopAuthStates::prepare() {
  // Two UUIDs of 32 digits each give the 64 characters that the deep link handler requires.
  std::string state = Uuid::new_v4().simple() + Uuid::new_v4().simple();
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Pruning precedes the insertion, so the new state can never be the one evicted.
  prune_locked(now);
  expiries_[state] = now + kLifetime;
  return state;
}

bool PendingDesktopAuthStates::consume(const std::string& state) {
  // A state prepared at second 1000 expires at 1300: it is accepted at 1299 and dropped at 1300.
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Only expired states go here: making room is for insertions, and a
  // lookup must not push out a pending state that is still valid.
  std::erase_if(expiries_, [now](const auto& entry) { return entry.second <= now; });
  const auto found = expiries_.find(state);
  if (found == expiries_.end())
    return false;
  const bool unexpired = found->second > now;
  expiries_.erase(found);
  return unexpired;
}

std::size_t PendingDesktopAuthStates::pending() const {
  std::lock_guard lock(mutex_);
  return expiries_.size();
}

void PendingDesktopAuthStates::prune_locked(std::chrono::system_clock::time_point now) {
  std::erase_if(expiries_, [now](const auto& entry) { return entry.second <= now; });
  // With 16 unexpired states the earliest to expire is evicted, leaving 15 and room for one.
  while (expiries_.size() >= kCapacity) {
    const auto earliest = std::ranges::min_element(
        expiries_, [](const auto& a, const auto& b) { return a.second < b.second; });
    expiries_.erase(earliest);
  }
}

CommandEntry prepare_desktop_auth_state_command() {
  return {
      "prepare_desktop_auth_state", SyncCommand([](CommandInvocation& call) -> CommandResult {
        auto states = call.app->state.get<PendingDesktopAuthStates>();
        if (!states)
          return std::unexpected(state_not_managed("pendingStates", "prepare_desktop_auth_state"));
        return nlohmann::json(states->prepare());
      })};
}

}  // namespace quillon
