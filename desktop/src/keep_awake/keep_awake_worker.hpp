#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/power_inhibitor.hpp"

namespace quillon {

// How long agent activity keeps the computer awake after its last sign.
inline constexpr std::chrono::milliseconds kKeepAwakeGracePeriod = std::chrono::seconds(300);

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

namespace keep_awake_detail {
// What the two ends of one queue share.
struct QueueState {
  explicit QueueState(std::shared_ptr<KeepAwakeClock> time) : clock(std::move(time)) {}

  std::shared_ptr<KeepAwakeClock> clock;
  std::mutex mutex;  // guards the members below
  std::condition_variable wakeup;
  std::deque<KeepAwakeMessage> messages;
  std::size_t senders = 0;
  bool receiver_open = true;
};
}  // namespace keep_awake_detail

// A sending end of the keep-awake queue. Copies are further senders; the
// receiver learns when the last one is gone.
class KeepAwakeSender {
 public:
  explicit KeepAwakeSender(std::shared_ptr<keep_awake_detail::QueueState> state);
  KeepAwakeSender(const KeepAwakeSender& other);
  KeepAwakeSender& operator=(const KeepAwakeSender&) = delete;
  ~KeepAwakeSender();

  // Queues the message; false when the receiver is gone (the message, and any
  // acknowledgement promise inside it, is then dropped).
  bool send(KeepAwakeMessage message) const;

 private:
  std::shared_ptr<keep_awake_detail::QueueState> state_;
};

// The single receiving end, owned by the worker thread.
class KeepAwakeReceiver {
 public:
  explicit KeepAwakeReceiver(std::shared_ptr<keep_awake_detail::QueueState> state)
      : state_(std::move(state)) {}
  KeepAwakeReceiver(const KeepAwakeReceiver&) = delete;
  KeepAwakeReceiver& operator=(const KeepAwakeReceiver&) = delete;
  KeepAwakeReceiver(KeepAwakeReceiver&&) = default;
  // Later sends fail; queued messages are dropped, which breaks the promise
  // of a queued Shutdown so that its sender stops waiting.
  ~KeepAwakeReceiver();

  struct Message {
    KeepAwakeMessage message;
  };
  struct DeadlineReached {};
  struct AllSendersGone {};
  using Received = std::variant<Message, DeadlineReached, AllSendersGone>;

  // The next message in arrival order. Without a deadline it waits as long
  // as any sender exists; with one it also returns once the queue's clock has
  // reached the deadline. Queued messages are delivered before either end.
  Received receive(std::optional<KeepAwakeClock::TimePoint> deadline);

 private:
  std::shared_ptr<keep_awake_detail::QueueState> state_;
};

// A new queue on `clock`: its first sender and its receiver.
std::pair<KeepAwakeSender, KeepAwakeReceiver> make_keep_awake_queue(
    std::shared_ptr<KeepAwakeClock> clock);

// How long the worker waits before asking again after `attempts` refusals in
// a row (attempts >= 1): 5 seconds, doubling each time, at most 300 seconds.
std::chrono::seconds keep_awake_retry_delay(std::uint32_t attempts);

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

// Everything the keep-awake worker thread owns while it runs.
struct KeepAwakeWorkerParts {
  KeepAwakeReceiver receiver;
  std::unique_ptr<platform::PowerInhibitor> power;  // asked by this thread only
  std::shared_ptr<KeepAwakeClock> clock;
  std::chrono::milliseconds grace_period;
};

// The worker loop: waits for the next message, or for the deadline the last
// tick returned, applies the message, and ticks. Returns after a Shutdown
// message has been acknowledged, or once every sender is gone; either way
// the power request has been released.
void run_keep_awake_worker(KeepAwakeWorkerParts parts);

}  // namespace quillon
