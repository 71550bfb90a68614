#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillon {

// The time source of the keep-awake worker, and the way it sleeps until a
// deadline of that time. The product uses the monotonic clock; tests put in a
// clock they advance by hand, so that a 300-second schedule runs at once.
class KeepAwakeClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~KeepAwakeClock() = default;

  virtual TimePoint now() const = 0;

  // Blocks on `wakeup`, whose mutex `lock` holds, until it is notified or
  // until this clock reaches `deadline`. May return early; callers check
  // their condition and the time again.
  virtual void wait_until(std::condition_variable& wakeup, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) = 0;
};

// The monotonic clock, immune to changes of the wall-clock time.
class SteadyKeepAwakeClock final : public KeepAwakeClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& wakeup, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    wakeup.wait_until(lock, deadline);
  }
};

}  // namespace quillon
