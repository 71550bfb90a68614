#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/http_request.hpp"

namespace quillon::http {

// Runs HTTP transfers on one multi handle serviced by one dedicated thread.
// Every request gets a fresh handle and a fresh connection that is closed
// after it: no connection is reused between requests. The thread starts with
// the client and is joined by its destructor; transfers still running then
// end with an error.
class HttpClient {
 public:
  // One request in flight; owned by the client's thread.
  struct Transfer;

  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Whether the client could be set up (the library initialised and the
  // thread started).
  bool available() const { return available_; }

  // Starts a request; `done` is called once on the client's thread.
  void submit(HttpRequest request, std::function<void(HttpOutcome)> done);

  // The same, as an asynchronous operation of the caller's executor.
  template <typename CompletionToken>
  auto async_perform(HttpRequest request, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(HttpOutcome)>(
        [this](auto handler, HttpRequest to_send) {
          auto work = boost::asio::make_work_guard(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto guard = std::make_shared<decltype(work)>(std::move(work));
          submit(std::move(to_send), [shared, guard](HttpOutcome outcome) {
            auto executor = boost::asio::get_associated_executor(*shared, guard->get_executor());
            boost::asio::post(executor, [shared, guard, outcome = std::move(outcome)]() mutable {
              (*shared)(std::move(outcome));
              guard->reset();
            });
          });
        },
        token, std::move(request));
  }

 private:
  void run();

  void* multi_ = nullptr;  // CURLM*, touched only by the thread after start
  bool available_ = false;
  std::mutex mutex_;  // guards incoming_ and stopping_
  std::deque<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillon::http
