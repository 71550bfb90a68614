#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process_job/process_job.hpp"

namespace quillon {

// Who asked a streamed command to stop. The first request that reaches a
// command is kept.
enum class StopRequestSource : std::uint8_t { cancel_ipc, document_invalidation, application_exit };

// How a command's stop ended, as its waiters see it.
enum class OutcomeState : std::uint8_t { unconfirmed = 0, confirmed = 1, pending = 2 };

// Why an outcome was not confirmed.
enum class FenceOrigin : std::uint8_t {
  owner_timeout,
  owner_process_error,
  owner_stop_requested,
  owner_delivery_failed,
  owner_outcome_missing,
  cancel_wait_timeout,
};
std::string_view fence_origin_name(FenceOrigin origin);

// The final record of one command. A confirmed outcome carries nothing else
// of interest.
struct StopOutcome {
  bool confirmed = false;
  std::optional<FenceOrigin> origin;
  std::optional<process_job::StopCleanupFailure> failure;
  std::optional<process_job::LeaderState> leader_state;
  std::optional<std::string> phase;  // phase name
};

// The first unconfirmed outcome of the process; it blocks new commands and
// updates for the rest of the process.
using StreamFence = StopOutcome;

// The owner's progress byte, shared with cancel_stream_command. During a
// stop cleanup it holds the cleanup's own bits (process_job::stop_phase).
namespace owner_phase {
inline constexpr std::uint8_t kPending = 0;
inline constexpr std::uint8_t kStreaming = 1;
inline constexpr std::uint8_t kCleanup = 2;
inline constexpr std::uint8_t kTerminalDelivery = 3;
}  // namespace owner_phase

// The phase name of an owner phase byte.
std::string_view owner_phase_name(std::uint8_t phase);
inline constexpr std::string_view kReleasedPhase = "released";

}  // namespace quillon
