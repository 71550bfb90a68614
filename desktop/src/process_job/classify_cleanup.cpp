/*
 * Reduces a cleanup report to one failure, or none, by crossing how the wait for the leader ended
 * with whether the tree was confirmed.
 */
#include "process_job/process_job.hpp"

namespace quillon::process_job {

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
  // Reached only by a kind outside the cases above; it counts as a failed wait, so an unknown
  // value is not reported as success.
  return report.tree_confirmed ? StopCleanupFailure::leader_wait_failed
                               : StopCleanupFailure::tree_and_leader_wait_failed;
}

}  // namespace quillon::process_job
