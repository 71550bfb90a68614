#pragma once

// Helpers for tests that run real commands under process-tree control. Every
// process a test starts carries a marker unique to the test in its
// environment (inherited by all its descendants), so the test can look for
// survivors and clean up exactly what it started, and nothing else.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "process_job/process_job.hpp"

namespace quillon::testing {

// The environment variable that carries the marker.
inline constexpr const char* kMarkerVariable = "QUILLON_TEST_MARKER";

// A new marker, unique to this run and this call.
std::string new_marker();

// Live (not zombie) processes whose environment or command line carry the
// marker.
std::vector<int> marked_processes(const std::string& marker);

// Kills every process that carries the marker until none is left (at most a
// few seconds). For cleaning up after a test, also a failed one.
void kill_marked_processes(const std::string& marker);

// Reads the descriptor until end of file or until `limit` passes.
std::string read_until_end(const process_job::OwnedFd& fd,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));

// Reads the descriptor until the text so far contains `expected`, or until
// `limit` passes; returns the text read.
std::string read_until(const process_job::OwnedFd& fd, const std::string& expected,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// Repeats `check` every few milliseconds until it holds or `limit` passes.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the coroutine that `start` makes for the executor it is given to its
// end, as the application runs a command: on a strand of a context that two
// threads run.
template <typename Start>
auto run_on_runtime(Start start) {
  boost::asio::io_context context;
  boost::asio::any_io_executor strand = boost::asio::make_strand(context);
  using Result = typename decltype(start(strand))::value_type;
  std::optional<Result> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(strand, start(strand), [&](std::exception_ptr error, Result value) {
    failure = error;
    result = std::move(value);
  });
  std::thread second([&] { context.run(); });
  context.run();
  second.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return std::move(*result);
}

}  // namespace quillon::testing
