/*
 * Turns activity messages into acquiring and releasing one power request on a single thread. The
 * loop takes a message or a passed deadline from the queue, updates the state, then calls tick(),
 * which acquires or releases as needed and returns the next time to wake. The state has no lock
 * because only the loop touches it; the queue's mutex is the sole meeting point with other
 * threads. Both ways out of the loop release the request first.
 */
#include "keep_awake/keep_awake_worker.hpp"

#include <algorithm>
#include <type_traits>

#include "core/logging.hpp"

namespace quillon {
namespace {

spdlog::logger& keep_awake_log() {
  return log::logger(log::kKeepAwake);
}

}  // namespace

KeepAwakeSender::KeepAwakeSender(std::shared_ptr<keep_awake_detail::QueueState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

KeepAwakeSender::KeepAwakeSender(const KeepAwakeSender& other) : KeepAwakeSender(other.state_) {}

KeepAwakeSender::~KeepAwakeSender() {
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0)
    state_->wakeup.notify_one();
}

bool KeepAwakeSender::send(KeepAwakeMessage message) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_open)
    return false;
  state_->messages.push_back(std::move(message));
  state_->wakeup.notify_one();
  return true;
}

KeepAwakeReceiver::~KeepAwakeReceiver() {
  if (!state_)
    return;
  std::deque<KeepAwakeMessage> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_open = false;
    dropped.swap(state_->messages);
  }
  // `dropped` goes out of scope here, outside the lock: a broken promise
  // wakes its waiter, which must not find the queue locked.
}

KeepAwakeReceiver::Received KeepAwakeReceiver::receive(
    std::optional<KeepAwakeClock::TimePoint> deadline) {
  // Waiting gives up this lock and takes it back, so senders can queue meanwhile. Each pass then
  // tests messages, senders and deadline afresh, which makes spurious wakeups harmless.
  std::unique_lock lock(state_->mutex);
  for (;;) {
    if (!state_->messages.empty()) {
      Message next{std::move(state_->messages.front())};
      state_->messages.pop_front();
      return next;
    }
    if (state_->senders == 0)
      return AllSendersGone{};
    if (!deadline) {
      state_->wakeup.wait(lock);
      continue;
    }
    if (state_->clock->now() >= *deadline)
      return DeadlineReached{};
    state_->clock->wait_until(state_->wakeup, lock, *deadline);
  }
}

std::pair<KeepAwakeSender, KeepAwakeReceiver> make_keep_awake_queue(
    std::shared_ptr<KeepAwakeClock> clock) {
  auto state = std::make_shared<keep_awake_detail::QueueState>(std::move(clock));
  return {KeepAwakeSender(state), KeepAwakeReceiver(state)};
}

// Attempts 1, 2 and 3 give 5, 10 and 20 seconds; attempt 6 gives 160, and attempt 7 would give 320
// but is capped at 300. For 0 the unsigned subtraction wraps to 2^32 - 1, which also ends at 300.
std::chrono::seconds keep_awake_retry_delay(std::uint32_t attempts) {
  constexpr std::uint64_t kFirstDelaySeconds = 5;
  constexpr std::uint64_t kLongestDelaySeconds = 300;
  // The exponent stops at 16 so the shift stays far inside 64 bits; the cap
  // takes over long before. The attempt counter wraps after 2^32 refusals,
  // so 0 arrives here as a huge count, not as a first attempt.
  const std::uint32_t doublings = std::min<std::uint32_t>(attempts - 1U, 16U);
  const std::uint64_t seconds = std::min(kFirstDelaySeconds << doublings, kLongestDelaySeconds);
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

void KeepAwakeWorkerState::activity_started(TimePoint now) {
  // A count, not a flag, because commands may overlap: after two starts and one end it is 1 and
  // the request is still wanted.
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
  // A repeated value changes nothing, so it neither drops a held request nor disturbs a pending
  // retry. Turning on only records the flag; the tick() that follows does the acquiring.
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
  // Empty until the first event, so a new worker wants nothing. The comparison is strict: with
  // activity at 100 s and a grace period of 60 s, the request is wanted at 159 s but not at 160 s,
  // the very deadline tick() returned, so that wakeup releases instead of waiting again.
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
  // Counted from the time passed in, which was read before the request was made.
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
    // Also clears a pending retry, so the next activity asks at once and its delays start again at
    // 5 seconds.
    attempts_ = 0;
    retry_at_.reset();
    return std::nullopt;
  }
  // Each message leads here, so the retry time keeps a burst of them from repeating a refused
  // request early.
  if (!held_ && (!retry_at_ || now >= *retry_at_))
    try_acquire(now);

  // Stays empty while commands run and the request is held: then only a message can change
  // anything. Otherwise the earlier event wins; a grace period ending at 160 s and a retry due at
  // 125 s give 125 s.
  std::optional<TimePoint> next;
  if (active_count_ == 0 && last_activity_)
    next = *last_activity_ + grace_period_;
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

void run_keep_awake_worker(KeepAwakeWorkerParts parts) {
  KeepAwakeWorkerState state(*parts.power, parts.grace_period);
  std::optional<KeepAwakeClock::TimePoint> deadline;
  for (;;) {
    auto received = parts.receiver.receive(deadline);
    if (std::holds_alternative<KeepAwakeReceiver::AllSendersGone>(received)) {
      state.release_at_exit();
      return;
    }
    if (auto* message = std::get_if<KeepAwakeReceiver::Message>(&received)) {
      if (auto* shutdown = std::get_if<Shutdown>(&message->message)) {
        state.release_at_exit();
        // Comes after the release, so whoever sees the acknowledgement knows the release call has
        // returned.
        shutdown->acknowledge.set_value();
        return;
      }
      const auto now = parts.clock->now();
      // Shutdown matches no branch here because it has already returned above.
      std::visit(
          [&](auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, ActivityStarted>)
              state.activity_started(now);
            if constexpr (std::is_same_v<Event, ActivityEnded>)
              state.activity_ended(now);
            if constexpr (std::is_same_v<Event, ActivityTouched>)
              state.activity_touched(now);
            if constexpr (std::is_same_v<Event, SetEnabled>)
              state.set_enabled(event.enabled);
          },
          message->message);
    }
    // Runs after a passed deadline too, where no message was handled. The clock is read again so
    // that tick() judges by the current time.
    deadline = state.tick(parts.clock->now());
  }
}

}  // namespace quillon
