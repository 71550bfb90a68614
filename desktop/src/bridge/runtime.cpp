/*
 * Runs the io_context on its own threads, with a work guard keeping run() from returning while
 * idle.
 */
#include "bridge/runtime.hpp"

namespace quillon {

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : keep_running_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  if (stopped_)
    return;
  stopped_ = true;
  keep_running_.reset();
  // Makes run() return without draining queued work, so the joins can finish.
  io_.stop();
  for (auto& thread : threads_)
    thread.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace quillon
