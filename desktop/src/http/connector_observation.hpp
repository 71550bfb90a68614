#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillon::http {

// What the connection attempts of one request looked like at one moment.
struct ConnectorState {
  using Clock = std::chrono::steady_clock;

  std::uint8_t attempts = 0;  // saturates at kMaxAttempts
  std::optional<Clock::time_point> first_start;
  std::optional<Clock::time_point> first_end;
  bool first_succeeded = false;
  std::uint8_t tcp_progress = 0;  // kTcpAttemptSeen | kTcpConnected
  bool tcp_progress_wanted = false;

  static constexpr std::uint8_t kMaxAttempts = 8;
  static constexpr std::uint8_t kTcpAttemptSeen = 1;
  static constexpr std::uint8_t kTcpConnected = 2;
};

// Watches the connection attempts of one request. Attached to a request by
// the caller (shared with it), written by the HTTP client's thread while the
// request runs, read by the caller at any time; its own lock serialises
// both. An attempt is one connection to a server: it starts when its host
// name is resolved (or, with the address cached, when its first socket
// opens; a host with several addresses may open more than one) and ends
// when the connection is ready for the request (TLS included) or the
// request fails first. Every redirect hop opens a connection of its
// own, so it counts as another attempt.
class ConnectorObservation {
 public:
  using Clock = ConnectorState::Clock;

  explicit ConnectorObservation(bool tcp_progress_wanted) {
    state_.tcp_progress_wanted = tcp_progress_wanted;
  }

  // A new connection is being set up: its host name is being resolved.
  void connection_starting(Clock::time_point now);
  // A socket is about to connect (a TCP attempt).
  void socket_opening(Clock::time_point now);
  // The connection is ready for the request.
  void connection_ready(Clock::time_point now);
  // The request ended in a failure; `tcp_connected` says whether a TCP
  // connection had been established by then.
  void request_failed(Clock::time_point now, bool tcp_connected);
  // The final response's headers arrived: keeps the state of that moment.
  void headers_arrived();

  // The current state; nothing when the observation is broken.
  std::optional<ConnectorState> snapshot() const;
  // The state when the final headers arrived, if they did.
  std::optional<ConnectorState> snapshot_at_headers() const;

 private:
  template <typename Change>
  void update(Change change);
  void begin_attempt(ConnectorState& state, Clock::time_point now);
  // The open attempt ended: ready for the request, or failed.
  void end_attempt(Clock::time_point now, bool succeeded, bool tcp_connected);
  // A copy of the current state or of the one at the headers, taken under
  // the lock; nothing when the observation is broken.
  std::optional<ConnectorState> read(bool at_headers) const;

  mutable std::mutex mutex_;
  ConnectorState state_;
  bool attempt_open_ = false;  // an attempt has started and not ended
  // Set when the lock could not be taken; read without it.
  std::atomic<bool> broken_{false};
  std::optional<ConnectorState> at_headers_;
};

}  // namespace quillon::http
