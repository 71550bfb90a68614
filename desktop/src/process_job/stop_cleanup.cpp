#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_job/process_job.hpp"

namespace quillon::process_job {
namespace {

using Clock = std::chrono::steady_clock;

// Phase bit values: bit 1 while the tree half runs, bit 2 while the leader
// half runs, together with the stop-cleanup marker 8.
constexpr std::uint8_t kStopCleanupStarted = 8 | 1 | 2;
constexpr std::uint8_t kTreePending = 1;
constexpr std::uint8_t kLeaderPending = 2;

void clear_bit(const OwnerPhaseCell& phase, std::uint8_t bit) {
  if (phase) {
    phase->fetch_and(static_cast<std::uint8_t>(~bit));
  }
}

boost::asio::awaitable<bool> tree_half(boost::asio::any_io_executor executor, StreamJob* job,
                                       Leader& leader, OwnerPhaseCell phase,
                                       std::chrono::milliseconds deadline) {
  bool confirmed = true;
  if (job != nullptr) {
    confirmed = co_await job->terminate_and_confirm(executor, deadline);
  } else {
    // A leader outside any job is ended on its own; nothing else of it can
    // be found, so its tree counts as dealt with.
    leader.terminate();
  }
  clear_bit(phase, kTreePending);
  co_return confirmed;
}

boost::asio::awaitable<LeaderExit> leader_half(boost::asio::any_io_executor executor,
                                               Leader& leader, OwnerPhaseCell phase,
                                               Clock::time_point leader_deadline) {
  // Rounded up: the leader gets its whole limit, never a fraction of a
  // millisecond less.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(leader_deadline - Clock::now(), Clock::duration::zero()));
  LeaderExit exit = co_await leader.wait(executor, remaining);
  clear_bit(phase, kLeaderPending);
  co_return exit;
}

}  // namespace

boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase) {
  co_return co_await stop_cleanup(std::move(executor), job, leader, std::move(phase),
                                  StopCleanupLimits{});
}

boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase, StopCleanupLimits limits) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (phase) {
    phase->store(kStopCleanupStarted);
  }
  const Clock::time_point leader_deadline = Clock::now() + limits.leader_limit;
  auto [tree_confirmed, leader_exit] =
      co_await (tree_half(executor, job, leader, phase, limits.tree_deadline) &&
                leader_half(executor, leader, phase, leader_deadline));
  co_return CleanupReport{.tree_confirmed = tree_confirmed, .leader = std::move(leader_exit)};
}

}  // namespace quillon::process_job
