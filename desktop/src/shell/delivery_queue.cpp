/*
 * Collects replies, events and channel messages in one list under a mutex and cuts it into batches
 * for the web view, one in flight at a time. A push asks schedule_flush() whether to wake the
 * consumer; take_batch() then moves the front of the list out, and finish_batch() settles the byte
 * counts and tells whether more waits. Document numbers tie channels and replies to the page they
 * were made for, so calls bearing an old number have no effect after replace_document(). The free
 * functions at the end turn a batch into script text.
 */
#include "shell/delivery_queue.hpp"

#include <string>

namespace quillon {
namespace {

constexpr const char* kChannelClosed = "channel is closed";

}  // namespace

DeliveryQueue::DeliveryQueue(std::function<void()> wake, std::string document_id)
    : wake_(std::move(wake)), document_id_(std::move(document_id)) {}

std::uint64_t DeliveryQueue::document() const {
  std::lock_guard lock(mutex_);
  return document_;
}

void DeliveryQueue::bind_document(std::string document_id) {
  Lock lock(mutex_);
  document_id_ = std::move(document_id);
  // Items may have piled up while the identity was empty, and the flush scheduled for them may
  // have been used up by a take_batch() that returned nothing, so a new one is asked for here.
  const bool wake = !waiting_.empty() && schedule_flush(lock);
  lock.unlock();
  if (wake)
    wake_();
}

// An id that already has an entry is left as it is, so opening a closed channel again neither
// reopens it nor resets its byte count.
void DeliveryQueue::open_channel(std::uint64_t document, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (document == document_)
    channels_.try_emplace(id);
}

bool DeliveryQueue::is_channel_open(std::uint64_t document, std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  if (document != document_)
    return false;
  const auto found = channels_.find(id);
  return found != channels_.end() && found->second.open;
}

Status DeliveryQueue::send(std::uint64_t document, std::uint32_t channel, std::string json) {
  Lock lock(mutex_);
  if (document != document_)
    return fail(kChannelClosed);
  auto found = channels_.find(channel);
  if (found == channels_.end() || !found->second.open)
    return fail(kChannelClosed);
  // The count covers waiting and in-flight messages alike: take_batch() leaves it unchanged and
  // finish_batch() subtracts what was delivered.
  found->second.queued_bytes += json.size();
  waiting_.push_back({Delivery::Kind::channel_message, channel, true, {}, std::move(json)});
  const bool wake = schedule_flush(lock);
  // The mutex is not recursive, so wake_ runs after the release; a callback that used the queue
  // under the lock would deadlock.
  lock.unlock();
  if (wake)
    wake_();
  return {};
}

bool DeliveryQueue::is_over_window(std::uint64_t document, std::uint32_t channel) const {
  std::lock_guard lock(mutex_);
  if (document != document_)
    return false;
  auto found = channels_.find(channel);
  return found != channels_.end() && found->second.queued_bytes > kChannelWindowBytes;
}

// Closing an id that was never opened leaves a closed entry behind, so a later open_channel() for
// it has no effect.
void DeliveryQueue::close_channel(std::uint64_t document, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (document != document_)
    return;
  // A closed channel keeps its entry so that later sends fail rather than
  // reopening it.
  channels_[id].open = false;
}

void DeliveryQueue::reply(std::uint64_t document, std::uint64_t call_id, bool ok,
                          std::string json) {
  Lock lock(mutex_);
  if (document != document_)
    return;
  waiting_.push_back({Delivery::Kind::reply, call_id, ok, {}, std::move(json)});
  const bool wake = schedule_flush(lock);
  lock.unlock();
  if (wake)
    wake_();
}

void DeliveryQueue::emit(std::string name, std::string json) {
  Lock lock(mutex_);
  waiting_.push_back({Delivery::Kind::event, 0, true, std::move(name), std::move(json)});
  const bool wake = schedule_flush(lock);
  lock.unlock();
  if (wake)
    wake_();
}

void DeliveryQueue::replace_document() {
  std::lock_guard lock(mutex_);
  // flush_scheduled_ and the batch number are kept on purpose: a wake already requested still ends
  // in a take_batch(), and numbers that go on rising let a late report on an old batch be told
  // apart.
  ++document_;
  document_id_.clear();
  channels_.clear();
  waiting_.clear();
  in_flight_ = false;
  in_flight_bytes_.clear();
}

bool DeliveryQueue::schedule_flush(const Lock&) {
  // With a batch in flight, finish_batch() tells its caller to go on; with a flush scheduled, the
  // coming take_batch() finds the new item too. Neither case needs another wake.
  if (in_flight_ || flush_scheduled_)
    return false;
  flush_scheduled_ = true;
  return true;
}

std::vector<Delivery> DeliveryQueue::take_batch() {
  std::lock_guard lock(mutex_);
  // Cleared even when nothing is handed out, or later pushes would never wake the consumer again.
  flush_scheduled_ = false;
  std::vector<Delivery> batch;
  if (in_flight_ || waiting_.empty() || document_id_.empty())
    return batch;
  std::size_t bytes = 0;
  std::size_t count = 0;
  // The first item goes whatever its size, otherwise a payload above the limit would block the
  // queue for good. With 3 MiB, 1 MiB and 1 byte waiting, the first two fill the 4 MiB exactly and
  // the third stays behind.
  while (count < waiting_.size() &&
         (count == 0 || bytes + waiting_[count].json.size() <= kMaxBatchBytes)) {
    bytes += waiting_[count].json.size();
    ++count;
  }
  batch.assign(std::make_move_iterator(waiting_.begin()),
               std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(count)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
  in_flight_bytes_.clear();
  // The sizes are noted here because the payloads leave with the caller and finish_batch() no
  // longer sees them.
  for (const Delivery& item : batch) {
    if (item.kind == Delivery::Kind::channel_message) {
      in_flight_bytes_.emplace_back(static_cast<std::uint32_t>(item.target), item.json.size());
    }
  }
  in_flight_document_ = document_;
  in_flight_document_id_ = document_id_;
  ++in_flight_batch_;
  in_flight_ = true;
  return batch;
}

std::uint64_t DeliveryQueue::in_flight_batch() const {
  std::lock_guard lock(mutex_);
  return in_flight_batch_;
}

bool DeliveryQueue::finish_batch(std::uint64_t batch) {
  {
    std::lock_guard lock(mutex_);
    // If batch 5 was dropped by a replacement and batch 6 is now in flight, a late report on 5
    // stops here and leaves 6 alone.
    if (!in_flight_ || batch != in_flight_batch_)
      return false;
  }
  return finish_batch();
}

std::string DeliveryQueue::in_flight_document() const {
  std::lock_guard lock(mutex_);
  return in_flight_document_id_;
}

bool DeliveryQueue::finish_batch() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  if (in_flight_document_ == document_) {
    for (const auto& [channel, bytes] : in_flight_bytes_) {
      auto found = channels_.find(channel);
      if (found != channels_.end())
        found->second.queued_bytes -= bytes;
    }
  }
  in_flight_bytes_.clear();
  return !waiting_.empty();
}

// A message of {"a":1} on channel 5 followed by a successful reply of null to call 7 gives
// [0,5,{"a":1},1,7,true,null].
void append_delivery_items(std::string& out, const std::vector<Delivery>& batch) {
  // Event names are JSON-quoted by the caller's encoder.
  out += '[';
  bool first = true;
  for (const Delivery& item : batch) {
    if (!first)
      out += ',';
    first = false;
    switch (item.kind) {
      case Delivery::Kind::channel_message:
        out += "0,";
        out += std::to_string(item.target);
        out += ',';
        break;
      case Delivery::Kind::reply:
        out += "1,";
        out += std::to_string(item.target);
        out += item.ok ? ",true," : ",false,";
        break;
      case Delivery::Kind::event:
        out += "2,";
        out += item.name;
        out += ',';
        break;
    }
    out += item.json;
  }
  out += ']';
}

std::size_t delivery_bytes(const std::vector<Delivery>& batch) {
  std::size_t size = 2;
  for (const Delivery& item : batch)
    size += item.json.size() + item.name.size() + 24;
  return size;
}

std::string render_delivery_script(std::string_view document_id,
                                   const std::vector<Delivery>& batch) {
  // The identity is lower-case hex, checked when the document introduced
  // itself.
  std::string script;
  script.reserve(delivery_bytes(batch) + document_id.size() + 32);
  script += "__quillonDeliver([\"";
  script += document_id;
  script += "\",";
  append_delivery_items(script, batch);
  script += "]);";
  return script;
}

}  // namespace quillon
