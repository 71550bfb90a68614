#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bridge/command.hpp"

namespace quillon {

// The one-time states of sign-ins that the page has begun and the browser
// has not yet finished: a state is made by prepare_desktop_auth_state, lives
// 300 seconds on the wall clock, and is consumed by the first deep link that
// names it. Nothing is kept on disk.
class PendingDesktopAuthStates {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{300};
  // After each pruning at most this many minus one remain, so that at most
  // this many are pending after an insertion.
  static constexpr std::size_t kCapacity = 16;

  // `now` reads the wall clock; tests give their own.
  explicit PendingDesktopAuthStates(Clock now = std::chrono::system_clock::now);

  // A new state (64 lower-case hexadecimal characters from two random
  // version-4 UUIDs), pending from now on.
  std::string prepare();

  // Removes the state and says whether it was pending and unexpired. A state
  // is gone after this whatever the answer.
  bool consume(const std::string& state);

  std::size_t pending() const;

 private:
  // Drops expired states, then the earliest to expire until there is room.
  // Called with mutex_ held.
  void prune_locked(std::chrono::system_clock::time_point now);

  Clock now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::chrono::system_clock::time_point> expiries_;
};

// The page command: a new state from the store in managed state.
CommandEntry prepare_desktop_auth_state_command();

}  // namespace quillon
