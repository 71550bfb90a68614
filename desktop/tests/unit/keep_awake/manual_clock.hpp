#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "keep_awake/keep_awake_worker.hpp"

namespace quillon::testing {

// A clock that stands still until the test advances it. A worker sleeping
// until a deadline of this clock wakes when advance() passes the deadline,
// so a 300-second schedule runs without waiting.
//
// advance() notifies the condition variables of sleepers registered at that
// moment; their owners (the queues) must outlive the call, which holds while
// the test keeps its controller.
class ManualClock final : public KeepAwakeClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void wait_until(std::condition_variable& wakeup, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    {
      std::lock_guard clock_lock(mutex_);
      // Checked again under the clock's lock: an advance that came after the
      // caller's own check either shows here or finds this sleeper registered
      // and then waits for `lock` to be released by wakeup.wait().
      if (now_ >= deadline)
        return;
      sleepers_.push_back({&wakeup, lock.mutex(), deadline});
      sleeper_arrived_.notify_all();
    }
    wakeup.wait(lock);
    std::lock_guard clock_lock(mutex_);
    std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.wakeup == &wakeup; });
  }

  // Waits until somebody sleeps until `deadline`: the worker has taken in
  // every message sent before and computed this deadline from them. The
  // generous limit only keeps a broken test from hanging.
  bool wait_for_sleeper_until(TimePoint deadline) {
    std::unique_lock lock(mutex_);
    return sleeper_arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(sleepers_.begin(), sleepers_.end(),
                         [&](const Sleeper& sleeper) { return sleeper.deadline == deadline; });
    });
  }

  void advance(std::chrono::milliseconds step) {
    std::vector<Sleeper> sleepers;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      sleepers = sleepers_;
    }
    for (const Sleeper& sleeper : sleepers) {
      std::lock_guard lock(*sleeper.mutex);
      sleeper.wakeup->notify_all();
    }
  }

 private:
  struct Sleeper {
    std::condition_variable* wakeup;
    std::mutex* mutex;
    TimePoint deadline;
  };

  mutable std::mutex mutex_;  // guards now_ and sleepers_; taken after a queue's lock
  TimePoint now_ = TimePoint(std::chrono::hours(1000));
  std::vector<Sleeper> sleepers_;
  std::condition_variable sleeper_arrived_;
};

}  // namespace quillon::testing
