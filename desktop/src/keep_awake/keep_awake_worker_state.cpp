/*
 * Turns recorded agent activity and the user's setting into asking for and giving back one power
 * request. The activity methods only note facts; tick weighs them against the time it is given,
 * acquires or releases, and returns the next moment to look again. A new activity therefore takes
 * effect at the following tick, while switching the setting off and leaving at exit release
 * directly. held_ guards these paths, so release is called only after a successful acquire.
 */
#include "keep_awake/keep_awake_worker_state.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "keep_awake/keep_awake_retry.hpp"

namespace quillon {
namespace {

spdlog::logger& keep_awake_log() {
  return log::logger(log::kKeepAwake);
}

}  // namespace

void KeepAwakeWorkerState::activity_started(TimePoint now) {
  ++active_count_;
  last_activity_ = now;
}

void KeepAwakeWorkerState::activity_ended(TimePoint now) {
  // An end without a start (a sender's bookkeeping slip) must not make the
  // count wrap round and keep the computer awake for good.
  if (active_count_ > 0)
    --active_count_;
  last_activity_ = now;
}

void KeepAwakeWorkerState::activity_touched(TimePoint now) {
  last_activity_ = now;
}

void KeepAwakeWorkerState::set_enabled(bool enabled) {
  if (enabled == enabled_)
    return;
  enabled_ = enabled;
  if (!enabled && held_) {
    power_.release();
    held_ = false;
    keep_awake_log().info("Desktop keep-awake released because it was turned off");
  }
}

bool KeepAwakeWorkerState::wanted(TimePoint now) const {
  if (!enabled_)
    return false;
  if (active_count_ > 0)
    return true;
  // The end is exclusive: with last activity at 100 s and a 300 s grace, 399 s is still wanted and
  // 400 s is not, so a tick exactly at the returned deadline releases.
  return last_activity_ && now < *last_activity_ + grace_period_;
}

void KeepAwakeWorkerState::try_acquire(TimePoint now) {
  const Status acquired = power_.acquire();
  if (acquired) {
    held_ = true;
    attempts_ = 0;
    retry_at_.reset();
    keep_awake_log().info("Desktop keep-awake acquired for Agent activity");
    return;
  }
  // The system's own words stay out of the warning, whose text is fixed, but
  // are kept for whoever turns on debug logging.
  keep_awake_log().debug("Desktop keep-awake request failed: {}", acquired.error());
  ++attempts_;
  const std::chrono::seconds delay = keep_awake_retry_delay(attempts_);
  retry_at_ = now + delay;
  keep_awake_log().warn("Desktop keep-awake unavailable ({}); attempt {}, retrying in {}s",
                        "execution_state_rejected", attempts_, delay.count());
}

std::optional<KeepAwakeWorkerState::TimePoint> KeepAwakeWorkerState::tick(TimePoint now) {
  if (!wanted(now)) {
    if (held_) {
      power_.release();
      held_ = false;
      keep_awake_log().info("Desktop keep-awake released after Agent activity ended");
    }
    // Forgetting the refusals lets the next activity ask at once, with the delays starting from
    // the shortest again.
    attempts_ = 0;
    retry_at_.reset();
    return std::nullopt;
  }
  if (!held_ && (!retry_at_ || now >= *retry_at_))
    try_acquire(now);

  std::optional<TimePoint> next;
  if (active_count_ == 0 && last_activity_)
    next = *last_activity_ + grace_period_;
  // With the grace ending at 300 s and a retry due at 310 s, the result is 300 s, when nothing is
  // wanted any more.
  if (!held_ && retry_at_)
    next = next ? std::min(*next, *retry_at_) : *retry_at_;
  return next;
}

void KeepAwakeWorkerState::release_at_exit() {
  if (held_) {
    power_.release();
    held_ = false;
    keep_awake_log().info("Desktop keep-awake released at exit");
  }
  active_count_ = 0;
  last_activity_.reset();
  retry_at_.reset();
  attempts_ = 0;
}

}  // namespace quillon
