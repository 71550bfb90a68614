/*
 * Turns the page's boolean switches and the recorded fence into the error value of a
 * session-blocked refusal. With the origin switch off, or with no fence, the value is a plain
 * string. Otherwise it is an object that gains a member for a further switch when the fence holds
 * the data for it.
 */
#include "stream_command/fence_diagnostic.hpp"

#include "stream_lifecycle/stream_lifecycle.hpp"

namespace quillon {

FenceDiagnosticSwitches decode_fence_switches(const nlohmann::json& args) {
  auto on = [&](const char* key) {
    auto found = args.find(key);
    return found != args.end() && found->is_boolean() && found->get<bool>();
  };
  return {
      .origin = on("includeStreamFenceOrigin"),
      .cleanup = on("includeStreamFenceCleanup"),
      .cancel_wait_owner_phase = on("includeStreamFenceCancelWaitOwnerPhase"),
      .windows_leader_wait = on("includeStreamFenceWindowsLeaderWait"),
  };
}

nlohmann::json session_blocked_error(const FenceDiagnosticSwitches& switches,
                                     const std::optional<StreamFence>& fence) {
  if (!switches.origin || !fence)
    return std::string(kSessionBlockedText);
  // nlohmann::json keeps object members sorted by name, which is the order
  // this object is written in.
  nlohmann::json error;
  error["message"] = kSessionBlockedText;
  // A fence without an origin is reported as owner_outcome_missing, so this member is present
  // whenever the object is.
  error["streamFence"] = {
      {"origin", fence_origin_name(fence->origin.value_or(FenceOrigin::owner_outcome_missing))}};
  const bool cleanup_written = switches.cleanup && fence->failure.has_value();
  if (cleanup_written) {
    error["streamFenceCleanup"] = {
        {"failure", process_job::stop_cleanup_failure_name(*fence->failure)}};
  }
  // Needs the cleanup switch too: the leader state is written beside a leader_wait_timed_out
  // failure of an owner_timeout fence, not by itself.
  if (cleanup_written && switches.windows_leader_wait &&
      fence->origin == FenceOrigin::owner_timeout &&
      fence->failure == process_job::StopCleanupFailure::leader_wait_timed_out &&
      fence->leader_state) {
    error["streamFenceWindowsLeaderWait"] = {
        {"state", process_job::leader_state_name(*fence->leader_state)}};
  }
  if (switches.cancel_wait_owner_phase && fence->phase) {
    error["streamFenceCancelWaitOwnerPhase"] = {{"phase", *fence->phase}};
  }
  return error;
}

}  // namespace quillon
