/*
 * Maps fence origins and owner phase bytes to the fixed names used in fence records and refusals.
 */
#include "stream_lifecycle/stop_outcome.hpp"

namespace quillon {

std::string_view fence_origin_name(FenceOrigin origin) {
  switch (origin) {
    case FenceOrigin::owner_timeout:
      return "owner_timeout";
    case FenceOrigin::owner_process_error:
      return "owner_process_error";
    case FenceOrigin::owner_stop_requested:
      return "owner_stop_requested";
    case FenceOrigin::owner_delivery_failed:
      return "owner_delivery_failed";
    case FenceOrigin::owner_outcome_missing:
      return "owner_outcome_missing";
    case FenceOrigin::cancel_wait_timeout:
      return "cancel_wait_timeout";
  }
  // Reached for a value outside the enumerators, since every one of them returns above.
  return "owner_outcome_missing";
}

std::string_view owner_phase_name(std::uint8_t phase) {
  using namespace owner_phase;
  // The marker bit is tested first because the byte then holds cleanup bits and not one of the
  // owner_phase numbers. With the marker set and neither the tree nor the leader pending, the name
  // is terminal_delivery.
  if (phase & process_job::stop_phase::kMarker) {
    const bool tree = phase & process_job::stop_phase::kTreePending;
    const bool leader = phase & process_job::stop_phase::kLeaderPending;
    if (tree && leader)
      return "stop_cleanup_tree_and_leader_pending";
    if (tree)
      return "stop_cleanup_tree_pending";
    if (leader)
      return "stop_cleanup_leader_pending";
    return "terminal_delivery";
  }
  switch (phase) {
    case kPending:
      return "owner_pending";
    case kStreaming:
      return "owner_streaming";
    case kCleanup:
      return "owner_cleanup";
    default:
      return "terminal_delivery";
  }
}

}  // namespace quillon
