#pragma once

#include <memory>
#include <utility>

#include "keep_awake/keep_awake_controller.hpp"

namespace quillon {

// One running stream command's share of agent activity: reports the start
// when made and the end when dropped, so the end is reported exactly once
// also when the command's task is abandoned half-way. Without a controller
// (not registered) it does nothing.
class KeepAwakeActivity {
 public:
  explicit KeepAwakeActivity(std::shared_ptr<KeepAwakeController> controller)
      : controller_(std::move(controller)) {
    if (controller_)
      controller_->activity_started();
  }
  ~KeepAwakeActivity() {
    if (controller_)
      controller_->activity_ended();
  }
  KeepAwakeActivity(KeepAwakeActivity&& other) noexcept
      : controller_(std::exchange(other.controller_, nullptr)) {}
  KeepAwakeActivity(const KeepAwakeActivity&) = delete;
  KeepAwakeActivity& operator=(const KeepAwakeActivity&) = delete;
  KeepAwakeActivity& operator=(KeepAwakeActivity&&) = delete;

 private:
  std::shared_ptr<KeepAwakeController> controller_;
};

}  // namespace quillon
