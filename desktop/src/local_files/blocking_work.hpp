#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.hpp"

namespace quillon {

// Runs `work` (returning Result<T>) on `blocking` (the runtime's blocking
// pool, so the runtime's own threads never wait on a disk or a bus) and
// resumes with its result. Work that threw (memory exhausted by a huge
// file, say) gives `failure`.
template <typename T, typename Work>
boost::asio::awaitable<Result<T>> run_blocking(boost::asio::any_io_executor blocking,
                                               std::string failure, Work work) {
  Result<T> result = fail(std::move(failure));
  try {
    // Named before it is awaited: GCC 12 destroys temporaries inside a
    // co_await expression twice.
    auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result<T>> {
      co_return work();
    };
    auto spawned = boost::asio::co_spawn(blocking, std::move(task), boost::asio::use_awaitable);
    result = co_await std::move(spawned);
  } catch (const std::exception&) {
  }
  co_return result;
}

}  // namespace quillon
