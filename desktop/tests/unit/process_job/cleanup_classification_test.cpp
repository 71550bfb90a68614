/*
 * Pins how a cleanup report maps to a failure value, and the exact text that each failure and
 * leader state is named by. The mapping combines two independent facts, whether the tree was
 * confirmed gone and how the wait for the leader ended.
 */
#include <gtest/gtest.h>

#include "process_job/process_job.hpp"

namespace quillon::process_job {
namespace {

using Kind = LeaderExit::Kind;

TEST(ClassifyCleanup, FollowsTheTreeAndLeaderTable) {
  struct Case {
    bool tree_confirmed;
    Kind leader;
    std::optional<StopCleanupFailure> failure;
  };
  // Two tree results times three leader kinds give these six rows. Without a failure both halves
  // must have succeeded; when both went wrong, the combined value is expected, so neither half
  // hides the other.
  const Case cases[] = {
      {true, Kind::exited, std::nullopt},
      {false, Kind::exited, StopCleanupFailure::tree_unconfirmed},
      {true, Kind::timed_out, StopCleanupFailure::leader_wait_timed_out},
      {true, Kind::wait_failed, StopCleanupFailure::leader_wait_failed},
      {false, Kind::timed_out, StopCleanupFailure::tree_and_leader_wait_timed_out},
      {false, Kind::wait_failed, StopCleanupFailure::tree_and_leader_wait_failed},
  };
  for (const Case& c : cases) {
    // The exit code stays at 137 in every row, which shows that a nonzero code from an exited
    // leader is no cleanup failure.
    const CleanupReport report{.tree_confirmed = c.tree_confirmed,
                               .leader = LeaderExit{.kind = c.leader, .exit_code = 137}};
    EXPECT_EQ(classify_cleanup(report), c.failure)
        << "tree " << c.tree_confirmed << " leader " << static_cast<int>(c.leader);
  }
}

TEST(CleanupNames, AreTheFixedTexts) {
  EXPECT_EQ(stop_cleanup_failure_name(StopCleanupFailure::tree_unconfirmed), "tree_unconfirmed");
  EXPECT_EQ(stop_cleanup_failure_name(StopCleanupFailure::leader_wait_timed_out),
            "leader_wait_timed_out");
  EXPECT_EQ(stop_cleanup_failure_name(StopCleanupFailure::leader_wait_failed),
            "leader_wait_failed");
  EXPECT_EQ(stop_cleanup_failure_name(StopCleanupFailure::tree_and_leader_wait_timed_out),
            "tree_and_leader_wait_timed_out");
  EXPECT_EQ(stop_cleanup_failure_name(StopCleanupFailure::tree_and_leader_wait_failed),
            "tree_and_leader_wait_failed");
  EXPECT_EQ(leader_state_name(LeaderState::signaled), "signaled");
  EXPECT_EQ(leader_state_name(LeaderState::unsignaled), "unsignaled");
  EXPECT_EQ(leader_state_name(LeaderState::handle_unavailable), "handle_unavailable");
  EXPECT_EQ(leader_state_name(LeaderState::probe_failed), "probe_failed");
}

}  // namespace
}  // namespace quillon::process_job
