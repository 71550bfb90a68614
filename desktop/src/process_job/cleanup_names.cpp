/*
 * Turns leader states and cleanup failures into text spelled like their enumerators; the views
 * point at string literals, so they stay valid after the call.
 */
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
  // A value outside the enumerators reads as a failed probe, not as a known state.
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
  // Likewise, an unlisted value still names a failure, sharing its text with the first case.
  return "tree_unconfirmed";
}

}  // namespace quillon::process_job
