#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon {

// An answer another thread (the UI thread with a dialog's choice, the
// blocking pool) gives a waiting command task: stored and `wake` cancelled on the task's own
// executor, so the task sees it as soon as it runs again, whether it had started waiting or not. An
// answer that never comes (the window went away with the application) leaves
// the task waiting until the runtime stops, like every unfinished task.
template <typename T>
struct UiAnswer {
  explicit UiAnswer(const boost::asio::any_io_executor& task)
      : wake(task, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer wake;
  std::optional<T> answer;  // touched on the task's executor only
};

// The callback the other thread answers through.
template <typename T>
std::function<void(T)> deliver_to(std::shared_ptr<UiAnswer<T>> waiting) {
  return [waiting = std::move(waiting)](T chosen) {
    boost::asio::post(waiting->wake.get_executor(),
                      [waiting, chosen = std::move(chosen)]() mutable {
                        waiting->answer = std::move(chosen);
                        waiting->wake.cancel();
                      });
  };
}

// Waits on the task's executor until the answer is there.
template <typename T>
boost::asio::awaitable<T> answer_of(UiAnswer<T>& waiting) {
  while (!waiting.answer)
    co_await waiting.wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return std::move(*waiting.answer);
}

}  // namespace quillon
