#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/delivery_queue.hpp"
#include "shell/output_channel.hpp"

namespace quillon::bench {

// The page side of a streamed command's channel, reduced to acknowledging:
// every batch the delivery queue hands out is taken and finished at once, so
// the channel's window never fills. Messages are not parsed; the page only
// adds up the text of stdout events (ASCII text, which the page JSON carries
// unescaped) and notes when the first one arrived.
//
// Batches are taken either on the page's own thread, woken for each batch
// as a web view's thread is, or right away on the thread that queued the
// message, which leaves out the hand-over between threads. The page's
// thread (run in both cases, idle in the second) starts with the page and
// is joined by its destructor.
class DiscardingPage {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Taking : std::uint8_t { on_page_thread, on_sending_thread };

  explicit DiscardingPage(Taking taking);
  DiscardingPage(const DiscardingPage&) = delete;
  DiscardingPage& operator=(const DiscardingPage&) = delete;
  ~DiscardingPage();

  // Opens a new channel of the page's document for one command and clears
  // the counters.
  OutputChannel open_channel();

  // Bytes of stdout text received since the last open_channel().
  std::uint64_t stdout_bytes() const { return stdout_bytes_.load(); }
  // When the first stdout event since the last open_channel() was taken, or
  // nothing yet.
  std::optional<Clock::time_point> first_stdout() const;

 private:
  void deliver();

  boost::asio::io_context page_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::shared_ptr<DeliveryQueue> queue_;
  std::uint32_t next_channel_ = 1;
  std::atomic<std::uint64_t> stdout_bytes_{0};
  std::atomic<Clock::rep> first_stdout_{0};  // 0: none yet
  std::thread thread_;
};

}  // namespace quillon::bench
