/*
 * Serves canned HTTP answers over non-blocking loopback sockets from a single poll loop. Bytes
 * read from a client collect in its connection's buffer until a whole request is there; the
 * matching answer is then queued and goes out in a later pass. The constructor starts the thread
 * as its last step, and the destructor wakes the loop through the eventfd before joining it. The
 * counters are atomics because other threads read them while the loop runs.
 */
#include "approving_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "authorization/authorize_desktop_operation.hpp"
#include "core/ascii.hpp"

namespace quillon::bench {
namespace {

// One open connection: what it has sent that is not yet answered, and what
// is still to be written back.
struct Connection {
  platform::OwnedFd fd;
  std::string received;
  std::string to_send;
  std::uint64_t requests = 0;
};

// The Content-Length of a request head, 0 when absent.
std::size_t content_length(std::string_view head) {
  const std::string lowered = ascii_lower(head);
  const std::size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos)
    return 0;
  // 17 is the length of the searched text, line break and colon included; strtoul skips the blank
  // after it, so "Content-Length: 52" gives 52.
  return std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
}

std::string response(bool approve) {
  const std::string body = approve ? R"({"approved":true})" : R"({"error":"not found"})";
  // The connection stays open after an answer, so the client needs Content-Length to know where
  // the body ends.
  return std::string(approve ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

ApprovingServer::ApprovingServer() {
  listener_ = platform::OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  stop_event_ = platform::OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener_ || !stop_event_)
    return;
  // The port is left at 0, so bind picks a free one and getsockname reads it back. A failure
  // returns before the thread starts, which is what running() reports.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ApprovingServer::~ApprovingServer() {
  if (!thread_.joinable())
    return;
  const std::uint64_t one = 1;
  static_cast<void>(::write(stop_event_.get(), &one, sizeof one));
  thread_.join();
}

void ApprovingServer::run() {
  const std::string approved = response(true);
  const std::string not_found = response(false);
  // Ending the match with the version and line break makes a longer path or a query string get the
  // 404.
  const std::string approve_line =
      "POST " + std::string(authorization::kAuthorizationPath) + " HTTP/1.1\r\n";
  std::map<int, Connection> open;
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back({stop_event_.get(), POLLIN, 0});
    watched.push_back({listener_.get(), POLLIN, 0});
    for (const auto& [fd, connection] : open) {
      // A connection with unsent bytes is watched for writing alone, so nothing more is read from
      // it until its answers have gone out.
      watched.push_back({fd, static_cast<short>(connection.to_send.empty() ? POLLIN : POLLOUT), 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0)
      continue;
    if (watched[0].revents != 0)
      return;  // the connections close with `open`
    if (watched[1].revents & POLLIN) {
      // Accepts until the non-blocking listener has nobody waiting. The new connections are not in
      // `watched` yet and get their first turn in the next pass.
      for (;;) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
          break;
        ++connections_;
        open.emplace(fd, Connection{platform::OwnedFd(fd), {}, {}, 0});
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0)
        continue;
      Connection& connection = open.at(watched[i].fd);
      bool closed = false;
      if (!connection.to_send.empty()) {
        const ssize_t sent = ::send(watched[i].fd, connection.to_send.data(),
                                    connection.to_send.size(), MSG_NOSIGNAL);
        if (sent < 0) {
          closed = true;
        } else {
          // send may take just part of the bytes; the rest waits for the next POLLOUT.
          connection.to_send.erase(0, static_cast<std::size_t>(sent));
        }
      } else {
        char buffer[4096];
        const ssize_t got = ::recv(watched[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          closed = true;  // the client closed its connection (or it broke)
        } else {
          connection.received.append(buffer, static_cast<std::size_t>(got));
        }
      }
      // Answers every complete request, in order; a connection may carry
      // several.
      for (;;) {
        const std::size_t head_end = connection.received.find("\r\n\r\n");
        if (closed || head_end == std::string::npos)
          break;
        // With the head ending at 100 and a 52-byte body, the request takes 100 + 4 + 52 = 156
        // bytes; with fewer received, it waits for more.
        const std::size_t total =
            head_end + 4 +
            content_length(std::string_view(connection.received).substr(0, head_end));
        if (connection.received.size() < total)
          break;
        const bool approve = connection.received.starts_with(approve_line);
        connection.received.erase(0, total);
        connection.to_send += approve ? approved : not_found;
        ++requests_;
        if (!approve)
          ++refused_;
        const std::uint64_t carried = ++connection.requests;
        // Raises the maximum without lowering it: a failed exchange reloads `most`, and the loop
        // ends once `carried` is no longer larger.
        std::uint64_t most = most_on_one_.load();
        while (carried > most && !most_on_one_.compare_exchange_weak(most, carried)) {
        }
      }
      if (closed)
        open.erase(watched[i].fd);
    }
  }
}

}  // namespace quillon::bench
