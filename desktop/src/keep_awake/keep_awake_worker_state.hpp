#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "keep_awake/keep_awake_clock.hpp"
#include "platform/power_inhibitor.hpp"

namespace quillon {

// How long agent activity keeps the computer awake after its last sign.
inline constexpr std::chrono::milliseconds kKeepAwakeGracePeriod = std::chrono::seconds(300);

// The keep-awake schedule: what the worker knows about agent activity, the
// setting, and whether it holds the power request. It decides when to ask
// for the request, when to give it back and when to look again. Owned and
// used by the worker thread alone; every method takes the current time from
// its caller, so the schedule itself never reads a clock.
class KeepAwakeWorkerState {
 public:
  using TimePoint = KeepAwakeClock::TimePoint;

  KeepAwakeWorkerState(platform::PowerInhibitor& power, std::chrono::milliseconds grace_period)
      : power_(power), grace_period_(grace_period) {}
  KeepAwakeWorkerState(const KeepAwakeWorkerState&) = delete;
  KeepAwakeWorkerState& operator=(const KeepAwakeWorkerState&) = delete;

  void activity_started(TimePoint now);
  void activity_ended(TimePoint now);
  void activity_touched(TimePoint now);
  // Applies the setting. Turning it off gives the request back at once.
  void set_enabled(bool enabled);

  // Acquires or releases as the activity and the setting want, and returns
  // when the schedule must be looked at again without a message (the end of
  // the grace period, or the next retry), or nothing when only a message can
  // change what is wanted.
  std::optional<TimePoint> tick(TimePoint now);

  // The application exits or nobody can send messages any more: releases
  // the request and forgets the activity.
  void release_at_exit();

  bool held() const { return held_; }
  std::uint64_t active_count() const { return active_count_; }
  std::uint32_t attempts() const { return attempts_; }

 private:
  bool wanted(TimePoint now) const;
  void try_acquire(TimePoint now);

  platform::PowerInhibitor& power_;
  const std::chrono::milliseconds grace_period_;
  std::optional<TimePoint> last_activity_;
  std::uint64_t active_count_ = 0;  // running stream commands, never below 0
  bool enabled_ = true;             // the worker's copy of the setting
  bool held_ = false;
  std::uint32_t attempts_ = 0;  // refusals in a row, wrapping
  std::optional<TimePoint> retry_at_;
};

}  // namespace quillon
