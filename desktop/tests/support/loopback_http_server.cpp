/*
 * Serves scripted HTTP responses on the loopback interface, one request per connection. An
 * acceptor thread gives each connection a worker, which reads and records the request, asks the
 * handler for a response and plays it with its delays, holds or early close. Handlers run on these
 * workers, possibly several at once, so they must guard their own data. `mutex_` protects the
 * recorded requests, the worker list and the release flag; waits are short or can be woken, so
 * that destruction can end them.
 */
#include "loopback_http_server.hpp"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ascii.hpp"

namespace quillon::testing {
namespace {

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
    // has gone away into an error return; SIGPIPE would end the test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 307:
      return "Temporary Redirect";
    case 403:
      return "Forbidden";
    case 500:
      return "Internal Server Error";
    // Other codes get a filler phrase, for example "HTTP/1.1 503 Status"; clients go by the
    // number.
    default:
      return "Status";
  }
}

}  // namespace

// Names are stored in lower case and compared exactly, so ask for "cache-control". The first of
// several equal headers wins. A missing header and an empty one both give "", which has_header
// tells apart.
std::string ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name)
      return value;
  }
  return {};
}

bool ReceivedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return header.first == name; });
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // The port stays 0, so the system picks a free one; getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener_, 128);
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The order counts: raise the flag, wake held bodies, then join the acceptor, after which no
  // worker can be added.
  stopping_ = true;
  release_body();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    // Workers lock `mutex_` to record requests, so joining them while holding it could deadlock.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers)
    worker.join();
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::release_body() {
  {
    // Set under the lock so that a waiting worker cannot miss the change. It is never reset: later
    // held bodies go out at once.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 100 ms limit lets the loop notice `stopping_` without a connection.
    if (::poll(&waiting, 1, 100) <= 0)
      continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    // serve() returns from many places, so the socket is closed here, once.
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpServer::serve(int fd) {
  // Reads the head, then as many body bytes as Content-Length says.
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) {
      if (stopping_)
        return;
      continue;
    }
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ReceivedRequest request;
  std::size_t line_end = data.find("\r\n");
  request.request_line = data.substr(0, line_end);
  std::size_t position = line_end + 2;
  // The last header's line break is at `head_end` itself, so `position` then passes it and the
  // loop ends.
  while (position < head_end) {
    std::size_t next = data.find("\r\n", position);
    std::string line = data.substr(position, next - position);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // "Cache-Control: no-cache" is stored as "cache-control" and "no-cache".
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(ascii_lower(line.substr(0, colon)), value);
    }
    position = next + 2;
  }
  std::size_t wanted = 0;
  if (request.has_header("content-length"))
    wanted = std::stoul(request.header("content-length"));
  // The last read may have gone past the head; those bytes are the start of the body.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < wanted) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  {
    // Recorded before the handler runs, so a client that has its answer also finds its request
    // listed.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const ScriptedResponse response = handler_(request);
  if (response.close_without_response)
    return;
  if (response.never_answer) {
    // Holds the connection open, discarding what arrives, until the client closes it or the server
    // stops.
    while (!stopping_) {
      pollfd gone{fd, POLLIN, 0};
      if (::poll(&gone, 1, 50) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0)
        return;
    }
    return;
  }
  std::this_thread::sleep_for(response.delay_before_headers);
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  // A scripted Content-Length is kept as given, so a response can announce a length that differs
  // from its body.
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    head += name + ": " + value + "\r\n";
    if (ascii_lower(name) == "content-length")
      has_length = true;
  }
  if (!has_length)
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head))
    return;
  if (response.hold_body) {
    std::unique_lock lock(mutex_);
    // After 20 seconds the body is sent anyway, so a test that never releases it still ends.
    released_changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
  }
  if (response.delay_between_body_bytes.count() > 0) {
    for (char c : response.body) {
      // Checked before each byte, so a slow body does not hold up destruction.
      if (stopping_ || !send_all(fd, std::string(1, c)))
        return;
      std::this_thread::sleep_for(response.delay_between_body_bytes);
    }
  } else if (!send_all(fd, response.body)) {
    return;
  }
  // Reached only when the whole body was handed to the socket; the early returns leave it unset.
  body_sent_ = true;
  // Let the client read everything before the connection closes.
  ::shutdown(fd, SHUT_WR);
  // Wakes when the client closes or sends something, and gives up after one second.
  pollfd closed{fd, POLLIN, 0};
  ::poll(&closed, 1, 1000);
}

}  // namespace quillon::testing
