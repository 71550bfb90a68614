#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillon {

// One thing to hand to the page: a channel message, a command's reply or an
// event. Payloads are JSON text, so member order survives the trip.
struct Delivery {
  enum class Kind : std::uint8_t { channel_message, reply, event };
  Kind kind = Kind::channel_message;
  std::uint64_t target = 0;  // channel id or call id
  bool ok = true;            // replies: result (true) or error value (false)
  std::string name;          // events: the event name
  std::string json;          // the payload as JSON text
};

// Everything native code sends to one web view goes through this queue, in
// one order: channel messages, command replies and events. That single order
// is what makes a command's reply arrive after the channel messages it sent
// before replying.
//
// Delivery happens in batches: when nothing is in flight, the first item is
// handed out at once (low latency when quiet); while a batch is being
// evaluated by the page, new items collect and leave together as the next
// batch (throughput under load). One batch is in flight at a time, so a slow
// page makes the queue grow, which producers see through is_over_window()
// and answer by pausing.
//
// Thread-safe: producers push from any thread; take_batch() and
// finish_batch() are called by the one thread that talks to the web view.
class DeliveryQueue {
 public:
  // Bytes of channel messages one channel may have waiting before its
  // producer is asked to pause.
  static constexpr std::size_t kChannelWindowBytes = 2 << 20;
  // Upper bound of one batch; a larger backlog leaves in several batches.
  static constexpr std::size_t kMaxBatchBytes = 4 << 20;

  // `wake` is called (from the pushing thread, outside the lock) when items
  // are waiting and no batch is in flight or already scheduled; it must
  // arrange one call of take_batch() on the web view's thread.
  // `document_id` is the bridge identity of the first document, empty when
  // it is not known yet (see bind_document).
  explicit DeliveryQueue(std::function<void()> wake, std::string document_id = "initial");
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // The current document. Replies, channels and messages belong to the
  // document they were created for; replacing the document drops them.
  std::uint64_t document() const;

  // The current document introduced itself with its bridge identity; what
  // waits for it can now be addressed to it. Until then nothing is handed
  // out: a batch reaches only the document whose identity it carries.
  void bind_document(std::string document_id);

  // The page of the current document created a channel.
  void open_channel(std::uint64_t document, std::uint32_t id);
  // Whether the page created this channel and has not closed it.
  bool is_channel_open(std::uint64_t document, std::uint32_t id) const;
  // Queues a channel message. Fails when the channel was closed (by the page
  // or by the replacement of its document) or was never opened.
  Status send(std::uint64_t document, std::uint32_t channel, std::string json);
  // Whether the channel's undelivered messages exceed its window.
  bool is_over_window(std::uint64_t document, std::uint32_t channel) const;
  // The page closed its channel; later sends fail.
  void close_channel(std::uint64_t document, std::uint32_t id);

  // Queues a command's reply; dropped when its document is gone.
  void reply(std::uint64_t document, std::uint64_t call_id, bool ok, std::string json);
  // Queues an event for the current document. `json_name` is the event
  // name as a JSON string.
  void emit(std::string json_name, std::string json);

  // A new document replaced the old one: every channel is closed,
  // everything not yet handed out is dropped, and a batch still in flight
  // (it was the old document's) no longer holds up the next one: the web
  // view may never report back on a batch whose document went away.
  void replace_document();

  // Hands out the next batch and marks it in flight; empty when a batch is
  // already in flight, nothing waits or the current document has not
  // introduced itself yet.
  std::vector<Delivery> take_batch();
  // The bridge identity of the document the batch in flight is for, and
  // the batch's number.
  std::string in_flight_document() const;
  std::uint64_t in_flight_batch() const;
  // The batch in flight was evaluated by the page. Returns true when more
  // items wait, in which case the caller takes the next batch at once.
  bool finish_batch();
  // The same for the batch of this number; a batch that is no longer in
  // flight (its document was replaced meanwhile) changes nothing.
  bool finish_batch(std::uint64_t batch);

 private:
  struct ChannelState {
    std::size_t queued_bytes = 0;
    bool open = true;
  };
  using Lock = std::unique_lock<std::mutex>;
  // Decides, under the lock, whether the caller must call wake_ after
  // releasing it.
  bool schedule_flush(const Lock& held);

  const std::function<void()> wake_;
  mutable std::mutex mutex_;  // guards every member below
  std::uint64_t document_ = 0;
  std::string document_id_;  // the current document's identity; empty until known
  std::map<std::uint32_t, ChannelState> channels_;  // of the current document
  std::vector<Delivery> waiting_;
  std::vector<std::pair<std::uint32_t, std::size_t>> in_flight_bytes_;  // channel, bytes
  std::uint64_t in_flight_document_ = 0;
  std::string in_flight_document_id_;
  std::uint64_t in_flight_batch_ = 0;  // the number of the batch in flight
  bool in_flight_ = false;
  bool flush_scheduled_ = false;
};

// The script, run in the bridge's isolated world, that hands a batch to the
// document with this bridge identity; any other document drops it unseen.
// It is one call with one JSON argument, [identity, items], so the script
// engine reads it with its JSON parser rather than compiling it. The items
// follow each other in one flat list, as 0, channel, message | 1, call, ok,
// value | 2, event, payload, with the payloads pasted in as the JSON texts
// they are; every array less is less for the engine to copy into the page.
std::string render_delivery_script(std::string_view document_id,
                                   const std::vector<Delivery>& batch);

// The flat list of items alone, as JSON text, appended to `out`; and an
// upper bound of its size.
void append_delivery_items(std::string& out, const std::vector<Delivery>& batch);
std::size_t delivery_bytes(const std::vector<Delivery>& batch);

}  // namespace quillon
