/*
 * Exercises the queue that carries channel messages, replies and events to a page. Producers add
 * deliveries under a document handle, a callback wakes the consumer, take_batch hands out what is
 * waiting and finish_batch reports it as evaluated. While a batch is in flight, another take comes
 * back empty. Replacing the document closes its channels and drops its deliveries, and the next
 * document receives nothing until bind_document has named it. The tests drive these steps from one
 * thread, except the last, which adds producer threads.
 */
#include "shell/delivery_queue.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The callback keeps a pointer to this object, so a Wakes must be declared before the queue that
// uses it and outlive it.
struct Wakes {
  std::atomic<int> count{0};
  std::function<void()> callback() {
    return [this] { ++count; };
  }
};

std::vector<std::string> payloads(const std::vector<Delivery>& batch) {
  std::vector<std::string> texts;
  for (const auto& item : batch)
    texts.push_back(item.json);
  return texts;
}

TEST(DeliveryQueue, SendsAtOnceWhenIdleAndBatchesWhileABatchIsInFlight) {
  Wakes wakes;
  DeliveryQueue queue(wakes.callback());
  const auto doc = queue.document();
  queue.open_channel(doc, 1);
  ASSERT_TRUE(queue.send(doc, 1, "1"));
  EXPECT_EQ(wakes.count, 1);
  EXPECT_EQ(payloads(queue.take_batch()), std::vector<std::string>{"1"});
  // While the first batch is evaluated, later messages wait without waking
  // anyone, then leave together in order.
  for (const char* text : {"2", "3", "4"})
    ASSERT_TRUE(queue.send(doc, 1, text));
  EXPECT_EQ(wakes.count, 1);
  EXPECT_TRUE(queue.take_batch().empty()) << "one batch in flight at a time";
  // True means that more is waiting: the consumer must take again by itself, because the three
  // sends above woke nobody. False, as further down, means the queue is idle and the next send
  // will wake.
  EXPECT_TRUE(queue.finish_batch());
  EXPECT_EQ(payloads(queue.take_batch()), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_FALSE(queue.finish_batch());
  ASSERT_TRUE(queue.send(doc, 1, "5"));
  EXPECT_EQ(wakes.count, 2);
}

TEST(DeliveryQueue, ReplyFollowsTheChannelMessagesSentBeforeIt) {
  DeliveryQueue queue([] {});
  const auto doc = queue.document();
  queue.open_channel(doc, 3);
  ASSERT_TRUE(queue.send(doc, 3, "\"out\""));
  ASSERT_TRUE(queue.send(doc, 3, "\"exit\""));
  queue.reply(doc, 9, true, "null");
  auto batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[2].kind, Delivery::Kind::reply);
  EXPECT_EQ(batch[2].target, 9u);
  // The script holds one flat array without a bracket per delivery: 0, channel and payload for a
  // message; 1, call id, success flag and payload for a reply; 2, name and payload for an event.
  // Payloads go in as they are, so they must already be JSON.
  EXPECT_EQ(
      render_delivery_script("0123456789abcdef0123456789abcdef", batch),
      R"(__quillonDeliver(["0123456789abcdef0123456789abcdef",[0,3,"out",0,3,"exit",1,9,true,null]]);)");
  const std::vector<Delivery> mixed{
      {Delivery::Kind::event, 0, true, R"("agent-input-notification-open")", R"({"chatId":"c1"})"},
      {Delivery::Kind::reply, 4, false, {}, R"("Command x not found")"},
  };
  EXPECT_EQ(render_delivery_script("ab", mixed),
            R"(__quillonDeliver(["ab",[2,"agent-input-notification-open",{"chatId":"c1"},)"
            R"(1,4,false,"Command x not found"]]);)");
}

TEST(DeliveryQueue, ClosedOrUnknownChannelsRefuseMessages) {
  DeliveryQueue queue([] {});
  const auto doc = queue.document();
  EXPECT_FALSE(queue.send(doc, 5, "1")) << "never opened";
  queue.open_channel(doc, 5);
  ASSERT_TRUE(queue.send(doc, 5, "1"));
  queue.close_channel(doc, 5);
  EXPECT_FALSE(queue.send(doc, 5, "2"));
  // Opening the id again must not revive it within the same document; a new document may use the
  // number afresh, as the next test shows.
  queue.open_channel(doc, 5);
  EXPECT_FALSE(queue.send(doc, 5, "3")) << "a closed channel stays closed";
}

TEST(DeliveryQueue, ReplacingTheDocumentClosesChannelsAndDropsItsDeliveries) {
  Wakes wakes;
  DeliveryQueue queue(wakes.callback(), "old");
  const auto old_doc = queue.document();
  queue.open_channel(old_doc, 1);
  ASSERT_TRUE(queue.send(old_doc, 1, "\"stale\""));
  queue.replace_document();
  const auto new_doc = queue.document();
  EXPECT_NE(new_doc, old_doc);
  EXPECT_FALSE(queue.send(old_doc, 1, "\"late\""));
  EXPECT_FALSE(queue.is_channel_open(new_doc, 1));
  queue.reply(old_doc, 4, true, "1");  // the old page's reply has nobody to go to
  EXPECT_TRUE(queue.take_batch().empty());
  // The new document's channel 1 is a different channel. Nothing leaves
  // for the new document until it has introduced itself, and then it is
  // addressed to it.
  queue.open_channel(new_doc, 1);
  // The send is accepted although the document is not bound yet; the message waits in the queue.
  EXPECT_TRUE(queue.send(new_doc, 1, "\"fresh\""));
  queue.emit("\"e\"", "1");
  EXPECT_TRUE(queue.take_batch().empty());
  // The count is compared with its value just before binding, since earlier sends may have woken
  // too. Binding has to wake by itself because deliveries are already waiting.
  const int before = wakes.count;
  queue.bind_document("new");
  EXPECT_EQ(wakes.count, before + 1);
  EXPECT_EQ(payloads(queue.take_batch()), (std::vector<std::string>{"\"fresh\"", "1"}));
  EXPECT_EQ(queue.in_flight_document(), "new");
}

// The web view may never report back on a batch whose document went away;
// the next document's deliveries must not wait for that report, and a late
// report changes nothing.
TEST(DeliveryQueue, AReplacedDocumentsBatchInFlightHoldsUpNothing) {
  DeliveryQueue queue([] {}, "old");
  queue.open_channel(queue.document(), 1);
  ASSERT_TRUE(queue.send(queue.document(), 1, "\"flood\""));
  ASSERT_EQ(queue.take_batch().size(), 1u);
  // Batches are told apart by this number, so a report that arrives after the document was
  // replaced cannot end the new document's batch.
  const std::uint64_t stale = queue.in_flight_batch();
  queue.replace_document();
  queue.bind_document("new");
  queue.reply(queue.document(), 1, true, "\"id\"");
  const auto batch = queue.take_batch();
  ASSERT_EQ(payloads(batch), std::vector<std::string>{"\"id\""});
  EXPECT_EQ(queue.in_flight_document(), "new");
  EXPECT_FALSE(queue.finish_batch(stale)) << "the old batch's late report";
  EXPECT_TRUE(queue.take_batch().empty()) << "the new batch is still in flight";
  // Queued behind the batch in flight, this reply is what makes the finish below return true.
  queue.reply(queue.document(), 2, true, "2");
  EXPECT_TRUE(queue.finish_batch(queue.in_flight_batch()));
  EXPECT_EQ(queue.take_batch().size(), 1u);
}

TEST(DeliveryQueue, WindowTracksWhatThePageHasNotYetEvaluated) {
  DeliveryQueue queue([] {});
  const auto doc = queue.document();
  queue.open_channel(doc, 1);
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  // The window does not make send fail; a producer has to ask and hold back. As the check comes
  // before each send, the total can pass the limit by at most one 64 KiB chunk.
  while (!queue.is_over_window(doc, 1)) {
    ASSERT_TRUE(queue.send(doc, 1, chunk));
    sent += chunk.size();
  }
  EXPECT_GT(sent, DeliveryQueue::kChannelWindowBytes);
  EXPECT_LE(sent, DeliveryQueue::kChannelWindowBytes + chunk.size());
  // Handed out is not yet delivered; evaluated is.
  auto batch = queue.take_batch();
  EXPECT_TRUE(queue.is_over_window(doc, 1));
  queue.finish_batch();
  EXPECT_FALSE(queue.is_over_window(doc, 1));
}

TEST(DeliveryQueue, LargeBacklogsLeaveInBoundedBatches) {
  DeliveryQueue queue([] {});
  const auto doc = queue.document();
  queue.open_channel(doc, 1);
  const std::string chunk(1 << 20, 'y');
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(queue.send(doc, 1, chunk));
  std::size_t total = 0;
  int batches = 0;
  // Each batch must be finished before the next take, or that take would come back empty and end
  // the loop early. Ten payloads of 1 MiB must all arrive, spread over more than one batch.
  for (;;) {
    auto batch = queue.take_batch();
    if (batch.empty())
      break;
    std::size_t bytes = 0;
    for (const auto& item : batch)
      bytes += item.json.size();
    // Just the payload bytes are counted here, not the script text around them.
    EXPECT_LE(bytes, DeliveryQueue::kMaxBatchBytes);
    total += batch.size();
    ++batches;
    queue.finish_batch();
  }
  EXPECT_EQ(total, 10u);
  EXPECT_GT(batches, 1);
}

// Producers on several threads: each channel's messages arrive complete and
// in order, however the batches fall.
TEST(DeliveryQueue, ConcurrentProducersKeepPerChannelOrder) {
  // Atomic because the callback can run on the producer threads.
  std::atomic<int> wakes{0};
  DeliveryQueue queue([&] { ++wakes; });
  const auto doc = queue.document();
  constexpr int kProducers = 4;
  constexpr int kMessages = 2000;
  for (std::uint32_t c = 0; c < kProducers; ++c)
    queue.open_channel(doc, c);
  std::vector<std::thread> producers;
  for (std::uint32_t c = 0; c < kProducers; ++c) {
    producers.emplace_back([&, c] {
      for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(queue.send(doc, c, std::to_string(i)));
    });
  }
  // Holds the number expected next from each channel, indexed by channel id. A lost, repeated or
  // reordered message shows up as a mismatch, while channels may interleave freely.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  // The consumer polls instead of waiting for a wake, so a take may be empty and finish_batch is
  // then called with nothing in flight. The loop ends after 4 times 2000, or 8000, messages.
  while (received < kProducers * kMessages) {
    for (const auto& item : queue.take_batch()) {
      EXPECT_EQ(item.json, std::to_string(next[item.target]));
      ++next[item.target];
      ++received;
    }
    queue.finish_batch();
  }
  for (auto& producer : producers)
    producer.join();
}

}  // namespace
}  // namespace quillon
