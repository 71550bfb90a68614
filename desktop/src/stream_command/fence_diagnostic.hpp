#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "stream_lifecycle/stop_outcome.hpp"

namespace quillon {

// The page's switches for the session-blocked refusal. Each is on only when
// the argument is the JSON literal true.
struct FenceDiagnosticSwitches {
  bool origin = false;
  bool cleanup = false;
  bool cancel_wait_owner_phase = false;
  bool windows_leader_wait = false;
};

FenceDiagnosticSwitches decode_fence_switches(const nlohmann::json& args);

// The error value of a session-blocked refusal: the text as a JSON string, or
// with the origin switch on, an object describing the session's fence.
nlohmann::json session_blocked_error(const FenceDiagnosticSwitches& switches,
                                     const std::optional<StreamFence>& fence);

}  // namespace quillon
