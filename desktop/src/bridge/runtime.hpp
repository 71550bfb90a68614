#pragma once

#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quillon {

// The async runtime (an io_context run by a few threads) that carries the
// asynchronous commands, and the blocking pool for work that must block.
// Started before the event loop, stopped after the exit handler: stop()
// cancels what is left and joins every thread. Owned by the application.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 2, unsigned blocking_threads = 2);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::io_context& io() { return io_; }
  // Where one command runs: a strand of its own. The branches of its races
  // and groups (stop watch, time limit, pipe readers) then never run at the
  // same time, as the cancellation between them requires, while separate
  // commands still use every runtime thread.
  boost::asio::any_io_executor command_executor() { return boost::asio::make_strand(io_); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Ends the runtime: outstanding tasks are abandoned at their next
  // suspension, then every thread is joined. Idempotent.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace quillon
