#pragma once

#include <functional>
#include <utility>

namespace quillon {

// One piece of work's share of an activity that is counted elsewhere:
// reports the start when made and the end when dropped, so the end is
// reported exactly once, also when the task that owns the guard is abandoned
// half-way. Either report may be empty, and is then skipped. A guard that
// has been moved from reports nothing more.
class ActivityGuard {
 public:
  ActivityGuard(const std::function<void()>& started, std::function<void()> ended)
      : ended_(std::move(ended)) {
    if (started)
      started();
  }
  ~ActivityGuard() {
    if (ended_)
      ended_();
  }
  ActivityGuard(ActivityGuard&& other) noexcept : ended_(std::exchange(other.ended_, nullptr)) {}
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ActivityGuard& operator=(ActivityGuard&&) = delete;

 private:
  std::function<void()> ended_;
};

}  // namespace quillon
