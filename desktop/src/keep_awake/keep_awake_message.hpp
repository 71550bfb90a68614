#pragma once

#include <future>
#include <variant>

namespace quillon {

// A stream command that has been authorized and decoded began to run.
struct ActivityStarted {};
// That stream command finished or was abandoned.
struct ActivityEnded {};
// An operation was approved: the agent is at work even without a command.
struct ActivityTouched {};
// The user's setting was applied.
struct SetEnabled {
  bool enabled = true;
};
// The application exits: release, acknowledge through `acknowledge`, end.
struct Shutdown {
  std::promise<void> acknowledge;
};

// What the rest of the application tells the keep-awake worker.
using KeepAwakeMessage =
    std::variant<ActivityStarted, ActivityEnded, ActivityTouched, SetEnabled, Shutdown>;

}  // namespace quillon
