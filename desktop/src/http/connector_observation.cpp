#include "http/connector_observation.hpp"

#include <system_error>

namespace quillon::http {

// A lock that cannot be taken leaves the observation broken: its records
// could no longer be trusted, so none is produced from it.
template <typename Change>
void ConnectorObservation::update(Change change) {
  try {
    std::lock_guard lock(mutex_);
    change(state_);
  } catch (const std::system_error&) {
    broken_.store(true);
  }
}

// Starts an attempt unless one is open already: the sockets of all the
// addresses tried for one connection belong to the attempt that resolved it.
void ConnectorObservation::begin_attempt(ConnectorState& state, Clock::time_point now) {
  if (attempt_open_)
    return;
  attempt_open_ = true;
  if (state.attempts < ConnectorState::kMaxAttempts)
    ++state.attempts;
  if (state.attempts == 1)
    state.first_start = now;
}

void ConnectorObservation::connection_starting(Clock::time_point now) {
  update([&](ConnectorState& state) { begin_attempt(state, now); });
}

void ConnectorObservation::socket_opening(Clock::time_point now) {
  update([&](ConnectorState& state) {
    if (state.tcp_progress_wanted)
      state.tcp_progress |= ConnectorState::kTcpAttemptSeen;
    begin_attempt(state, now);
  });
}

void ConnectorObservation::connection_ready(Clock::time_point now) {
  end_attempt(now, true, true);
}

void ConnectorObservation::request_failed(Clock::time_point now, bool tcp_connected) {
  end_attempt(now, false, tcp_connected);
}

void ConnectorObservation::end_attempt(Clock::time_point now, bool succeeded, bool tcp_connected) {
  update([&](ConnectorState& state) {
    if (state.tcp_progress_wanted && tcp_connected)
      state.tcp_progress |= ConnectorState::kTcpConnected;
    if (!attempt_open_)
      return;
    attempt_open_ = false;
    if (state.attempts == 1 && !state.first_end) {
      state.first_end = now;
      state.first_succeeded = succeeded;
    }
  });
}

void ConnectorObservation::headers_arrived() {
  update([&](ConnectorState& state) { at_headers_ = state; });
}

std::optional<ConnectorState> ConnectorObservation::read(bool at_headers) const {
  std::optional<ConnectorState> taken;
  try {
    std::lock_guard lock(mutex_);
    taken = at_headers ? at_headers_ : std::optional<ConnectorState>(state_);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (broken_.load())
    return std::nullopt;
  return taken;
}

std::optional<ConnectorState> ConnectorObservation::snapshot() const {
  return read(false);
}

std::optional<ConnectorState> ConnectorObservation::snapshot_at_headers() const {
  return read(true);
}

}  // namespace quillon::http
