#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "keep_awake/keep_awake_clock.hpp"
#include "keep_awake/keep_awake_message.hpp"

namespace quillon {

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

}  // namespace quillon
