/*
 * Ends a command's process tree and waits for its leader at the same time, then reports how both
 * went. The stop_cleanup overload that takes limits marks the phase cell, fixes the leader's
 * deadline and joins tree_half with leader_half; each half clears its own phase bit when it is
 * through. classify_cleanup reduces the resulting report to one failure or none, and the name
 * functions turn the enumerations into fixed text.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_job/process_job.hpp"

namespace quillon::process_job {

std::string_view leader_state_name(LeaderState state) {
  switch (state) {
    case LeaderState::signaled:
      return "signaled";
    case LeaderState::unsignaled:
      return "unsignaled";
    case LeaderState::handle_unavailable:
      return "handle_unavailable";
    case LeaderState::probe_failed:
      return "probe_failed";
  }
  // Reached only by a value outside the enumeration, since each named state returns above.
  return "probe_failed";
}

std::string_view stop_cleanup_failure_name(StopCleanupFailure failure) {
  switch (failure) {
    case StopCleanupFailure::tree_unconfirmed:
      return "tree_unconfirmed";
    case StopCleanupFailure::leader_wait_timed_out:
      return "leader_wait_timed_out";
    case StopCleanupFailure::leader_wait_failed:
      return "leader_wait_failed";
    case StopCleanupFailure::tree_and_leader_wait_timed_out:
      return "tree_and_leader_wait_timed_out";
    case StopCleanupFailure::tree_and_leader_wait_failed:
      return "tree_and_leader_wait_failed";
  }
  return "tree_unconfirmed";
}

// The leader's outcome selects a pair of results and tree_confirmed selects within it: timed_out
// gives leader_wait_timed_out with a confirmed tree and tree_and_leader_wait_timed_out without.
// The exit code plays no part, so a leader that exited with 137 still counts as ended.
std::optional<StopCleanupFailure> classify_cleanup(const CleanupReport& report) {
  switch (report.leader.kind) {
    case LeaderExit::Kind::exited:
      if (report.tree_confirmed) {
        return std::nullopt;
      }
      return StopCleanupFailure::tree_unconfirmed;
    case LeaderExit::Kind::timed_out:
      return report.tree_confirmed ? StopCleanupFailure::leader_wait_timed_out
                                   : StopCleanupFailure::tree_and_leader_wait_timed_out;
    case LeaderExit::Kind::wait_failed:
      return report.tree_confirmed ? StopCleanupFailure::leader_wait_failed
                                   : StopCleanupFailure::tree_and_leader_wait_failed;
  }
  return report.tree_confirmed ? StopCleanupFailure::leader_wait_failed
                               : StopCleanupFailure::tree_and_leader_wait_failed;
}

namespace {

using Clock = std::chrono::steady_clock;

// Atomic and limited to one bit, so the halves may end in either order: 11 becomes 10 when the
// tree ends first, then 8 after the leader. A null cell means no phase is kept.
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
  // Cleared even when `confirmed` is false: the bit says that the half has ended, not that it
  // succeeded.
  clear_bit(phase, stop_phase::kTreePending);
  co_return confirmed;
}

boost::asio::awaitable<LeaderExit> leader_half(boost::asio::any_io_executor executor,
                                               Leader& leader, OwnerPhaseCell phase,
                                               Clock::time_point leader_deadline) {
  // Rounded up: the leader gets its whole limit, never a fraction of a
  // millisecond less.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(leader_deadline - Clock::now(), Clock::duration::zero()));
  // With 200 ms of a 5000 ms limit already gone this waits 4800 ms; a deadline already passed
  // gives 0, not a negative limit.
  LeaderExit exit = co_await leader.wait(executor, remaining);
  clear_bit(phase, stop_phase::kLeaderPending);
  co_return exit;
}

}  // namespace

boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase) {
  co_return co_await stop_cleanup(std::move(executor), job, leader, std::move(phase),
                                  StopCleanupLimits{});
}

// `job` and `leader` are borrowed across suspensions, so both must outlive the awaitable.
boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase, StopCleanupLimits limits) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (phase) {
    phase->store(stop_phase::kStarted);
  }
  // Taken before either half starts, so a late start of the leader half shortens its wait instead
  // of lengthening the stop.
  const Clock::time_point leader_deadline = Clock::now() + limits.leader_limit;
  // Asio's && awaits both halves and yields their results in operand order. A false from the tree
  // half is an ordinary result and does not cut the leader's wait short.
  auto [tree_confirmed, leader_exit] =
      co_await (tree_half(executor, job, leader, phase, limits.tree_deadline) &&
                leader_half(executor, leader, phase, leader_deadline));
  co_return CleanupReport{.tree_confirmed = tree_confirmed, .leader = std::move(leader_exit)};
}

}  // namespace quillon::process_job
