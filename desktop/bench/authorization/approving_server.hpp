#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/owned_fd.hpp"

namespace quillon::bench {

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) that approves every POST
// to the authorization path with {"approved":true} and answers anything else
// with 404. It keeps connections open after a response, as a real server
// would, so a client that reused a connection would send a second request
// on it; the counters show whether that ever happened.
//
// One thread polls the listener and every connection; it starts with the
// server and is stopped through an eventfd and joined by the destructor,
// which also closes the connections still open.
class ApprovingServer {
 public:
  ApprovingServer();
  ApprovingServer(const ApprovingServer&) = delete;
  ApprovingServer& operator=(const ApprovingServer&) = delete;
  ~ApprovingServer();

  // False when the socket or the thread could not be set up.
  bool running() const { return thread_.joinable(); }
  std::uint16_t port() const { return port_; }

  // Connections accepted so far.
  std::uint64_t connections() const { return connections_.load(); }
  // Requests answered so far.
  std::uint64_t requests() const { return requests_.load(); }
  // Requests answered that were not approvals (wrong method or path).
  std::uint64_t refused() const { return refused_.load(); }
  // The most requests any one connection carried.
  std::uint64_t most_requests_on_one_connection() const { return most_on_one_.load(); }

 private:
  void run();

  platform::OwnedFd listener_;
  platform::OwnedFd stop_event_;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> most_on_one_{0};
  std::thread thread_;
};

}  // namespace quillon::bench
