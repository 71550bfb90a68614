#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::testing {

// A request as the server fixture received it.
struct ReceivedRequest {
  std::string request_line;                                  // "POST /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// What the server does with one request; each test chooses.
struct ScriptedResponse {
  std::chrono::milliseconds delay_before_headers{0};
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends the body one byte at a time with this pause between bytes.
  std::chrono::milliseconds delay_between_body_bytes{0};
  // Sends the status and headers, then waits until release_body() before
  // the body (or until the client goes away).
  bool hold_body = false;
  // Closes the connection without answering.
  bool close_without_response = false;
  // Keeps the connection open without ever answering, until the client
  // goes away or the server stops.
  bool never_answer = false;
};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one thread per
// connection, one request per connection. Stops and joins in its destructor.
class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }
  // Lets held bodies go out.
  void release_body();
  // Whether a held body has been sent.
  bool body_sent() const { return body_sent_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> body_sent_{false};
  mutable std::mutex mutex_;  // guards requests_, workers_, released_
  std::condition_variable released_changed_;
  bool released_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace quillon::testing
