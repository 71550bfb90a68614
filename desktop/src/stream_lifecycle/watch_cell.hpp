#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace quillon {

// One current value with a version that advances on every change, and any
// number of waiters woken when it changes. Waiters never poll: a change hands
// each of them to its own executor. Thread-safe; shared by reference.
template <typename T>
class WatchCell {
 public:
  explicit WatchCell(T initial) : value_(std::move(initial)) {}
  WatchCell(const WatchCell&) = delete;
  WatchCell& operator=(const WatchCell&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  std::pair<T, std::uint64_t> snapshot() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // Changes the value through `update` (which may leave it as it is) and
  // advances the version either way, waking every waiter.
  template <typename Update>
  void modify(Update&& update) {
    std::vector<std::function<void()>> woken;
    {
      std::lock_guard lock(mutex_);
      update(value_);
      ++version_;
      woken.swap(waiters_);
    }
    for (auto& wake : woken)
      wake();
  }

  void set(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  // Completes (with no error) once the version differs from `seen`, at once
  // when it already does; with operation_aborted when the wait is cancelled
  // through the handler's cancellation slot.
  template <typename CompletionToken>
  auto async_wait_change(std::uint64_t seen, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        [this, seen](auto handler) {
          using Handler = decltype(handler);
          struct Pending {
            explicit Pending(Handler h)
                : work(boost::asio::make_work_guard(h)), handler(std::move(h)) {}
            std::atomic<bool> claimed{false};
            boost::asio::cancellation_slot slot;
            boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
            Handler handler;
          };
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto pending = std::make_shared<Pending>(std::move(handler));
          pending->slot = slot;
          auto complete = [pending](boost::system::error_code error) {
            if (pending->claimed.exchange(true))
              return;
            auto executor = pending->work.get_executor();
            boost::asio::post(executor, [pending, error]() mutable {
              // The slot belongs to this wait only until it completes.
              if (pending->slot.is_connected())
                pending->slot.clear();
              pending->handler(error);
              pending->work.reset();
            });
          };
          if (slot.is_connected()) {
            slot.assign([complete](boost::asio::cancellation_type) {
              complete(boost::asio::error::operation_aborted);
            });
          }
          bool changed = false;
          {
            std::lock_guard lock(mutex_);
            changed = version_ != seen;
            if (!changed)
              waiters_.push_back([complete] { complete({}); });
          }
          if (changed)
            complete({});
        },
        token);
  }

 private:
  mutable std::mutex mutex_;  // guards every member below
  T value_;
  std::uint64_t version_ = 0;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace quillon
