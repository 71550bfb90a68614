#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power_inhibitor.hpp"

namespace quillon::testing {

// What a scripted power request was asked, and how it answers. Shared by
// the test and the inhibitor that the worker owns.
class PowerScript {
 public:
  // The next acquisitions fail, one per entry, before they succeed again.
  void refuse_next(int count) {
    std::lock_guard lock(mutex_);
    refusals_ += count;
  }
  // While blocked, acquire() does not return: a worker that does not answer.
  void block_acquire(bool blocked) {
    std::lock_guard lock(mutex_);
    blocked_ = blocked;
    changed_.notify_all();
  }

  // "acquire", "refused" and "release", in order.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
  }

  // Waits until `count` events were recorded (or the inhibitor is gone);
  // the generous limit only keeps a broken test from hanging.
  bool wait_for_events(std::size_t count) {
    return wait([&] { return events_.size() >= count; });
  }
  bool wait_until_blocked_in_acquire() {
    return wait([&] { return waiting_in_acquire_; });
  }
  bool wait_until_destroyed() {
    return wait([&] { return destroyed_; });
  }

 private:
  friend class ScriptedPowerInhibitor;

  template <typename Predicate>
  bool wait(Predicate done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), done);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int refusals_ = 0;
  bool blocked_ = false;
  bool waiting_in_acquire_ = false;
  bool held_ = false;
  bool destroyed_ = false;
  std::vector<std::string> events_;
};

class ScriptedPowerInhibitor final : public platform::PowerInhibitor {
 public:
  explicit ScriptedPowerInhibitor(std::shared_ptr<PowerScript> script)
      : script_(std::move(script)) {}
  ~ScriptedPowerInhibitor() override {
    std::lock_guard lock(script_->mutex_);
    script_->destroyed_ = true;
    script_->changed_.notify_all();
  }

  Status acquire() override {
    std::unique_lock lock(script_->mutex_);
    script_->waiting_in_acquire_ = true;
    script_->changed_.notify_all();
    script_->changed_.wait(lock, [&] { return !script_->blocked_; });
    script_->waiting_in_acquire_ = false;
    if (script_->refusals_ > 0) {
      --script_->refusals_;
      record(lock, "refused");
      return fail("scripted refusal");
    }
    script_->held_ = true;
    record(lock, "acquire");
    return {};
  }

  void release() override {
    std::unique_lock lock(script_->mutex_);
    if (!script_->held_)
      return;
    script_->held_ = false;
    record(lock, "release");
  }

 private:
  void record(std::unique_lock<std::mutex>&, std::string event) {
    script_->events_.push_back(std::move(event));
    script_->changed_.notify_all();
  }

  std::shared_ptr<PowerScript> script_;
};

}  // namespace quillon::testing
