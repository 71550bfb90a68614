/*
 * Drains a delivery queue and counts stdout text. The queue's wake-up callback runs deliver()
 * directly or posts it to the page's thread, and deliver() takes and finishes batches until none
 * is left. The counters are atomic because delivery and the reading of results may happen on
 * different threads.
 */
#include "discarding_page.hpp"

#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>

namespace quillon::bench {
namespace {

// How a stdout event's JSON starts and ends around its text.
constexpr std::string_view kStdoutHead = R"({"type":"stdout","data":")";
constexpr std::string_view kStdoutTail = R"("})";

}  // namespace

DiscardingPage::DiscardingPage(Taking taking)
    : keep_running_(boost::asio::make_work_guard(page_)),
      queue_(std::make_shared<DeliveryQueue>([this, taking] {
        if (taking == Taking::on_sending_thread) {
          deliver();
        } else {
          boost::asio::post(page_, [this] { deliver(); });
        }
      })),
      thread_([this] { page_.run(); }) {}

DiscardingPage::~DiscardingPage() {
  // The thread must be joined before the members go, as posted handlers use this object.
  keep_running_.reset();
  page_.stop();
  thread_.join();
}

OutputChannel DiscardingPage::open_channel() {
  const std::uint32_t id = next_channel_++;
  // Cleared before the channel opens, so none of its own output is lost from the count.
  stdout_bytes_ = 0;
  first_stdout_ = 0;
  queue_->open_channel(queue_->document(), id);
  return OutputChannel(queue_, queue_->document(), id);
}

std::optional<DiscardingPage::Clock::time_point> DiscardingPage::first_stdout() const {
  const Clock::rep first = first_stdout_.load();
  if (first == 0)
    return std::nullopt;
  return Clock::time_point(Clock::duration(first));
}

void DiscardingPage::deliver() {
  do {
    const std::vector<Delivery> batch = queue_->take_batch();
    for (const Delivery& item : batch) {
      const std::string_view json = item.json;
      if (item.kind != Delivery::Kind::channel_message || !json.starts_with(kStdoutHead))
        continue;
      if (first_stdout_.load(std::memory_order_relaxed) == 0)
        first_stdout_ = Clock::now().time_since_epoch().count();
      // The text is what remains without the envelope: {"type":"stdout","data":"ab"} has 29
      // characters, less 25 and 2, leaving 2.
      stdout_bytes_ += json.size() - kStdoutHead.size() - kStdoutTail.size();
    }
    if (batch.empty())
      return;
  } while (queue_->finish_batch());
}

}  // namespace quillon::bench
