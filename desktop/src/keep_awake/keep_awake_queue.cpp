/*
 * Carries messages from several threads to one consumer through a deque that both ends share under
 * one mutex. The sender count and the open flag tell each end whether the other still exists. When
 * the last sender goes it wakes the receiver, and once the receiver has gone each send returns
 * false.
 */
#include "keep_awake/keep_awake_queue.hpp"

namespace quillon {

KeepAwakeSender::KeepAwakeSender(std::shared_ptr<keep_awake_detail::QueueState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegating counts the copy as well. Without that, its destructor would take one sender too many
// off the count, and the receiver could see zero while a sender still lives.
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
  // A moved-from receiver has a null state, so destroying it must not close the queue its
  // successor now reads.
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

}  // namespace quillon
