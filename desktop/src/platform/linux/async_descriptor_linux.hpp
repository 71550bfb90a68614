#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/owned_fd.hpp"

namespace quillon::platform {

// A file descriptor registered with the runtime's reactor, in non-blocking
// mode. It owns the descriptor, or only watches one that another owner
// closes (watch()). Bound to the executor it was made on.
class AsyncDescriptor {
 public:
  // Holds nothing yet (see assign).
  explicit AsyncDescriptor(const boost::asio::any_io_executor& executor) : descriptor_(executor) {}
  AsyncDescriptor(const boost::asio::any_io_executor& executor, OwnedFd fd)
      : descriptor_(executor) {
    assign(std::move(fd));
  }
  // Watches `fd` for readiness without taking it: it is left open.
  static AsyncDescriptor watch(const boost::asio::any_io_executor& executor, int fd) {
    AsyncDescriptor watching(executor);
    boost::system::error_code ignored;
    watching.descriptor_.assign(fd, ignored);
    watching.owned_ = false;
    return watching;
  }

  AsyncDescriptor(AsyncDescriptor&&) = default;
  AsyncDescriptor& operator=(AsyncDescriptor&&) = delete;
  AsyncDescriptor(const AsyncDescriptor&) = delete;
  AsyncDescriptor& operator=(const AsyncDescriptor&) = delete;
  ~AsyncDescriptor() {
    if (!owned_ && descriptor_.is_open())
      descriptor_.release();
  }

  // Takes `fd` over, in non-blocking mode.
  void assign(OwnedFd fd) {
    boost::system::error_code ignored;
    descriptor_.assign(fd.release(), ignored);
    descriptor_.non_blocking(true, ignored);
  }
  bool is_open() const { return descriptor_.is_open(); }
  void close() {
    boost::system::error_code ignored;
    descriptor_.close(ignored);
  }

  // Reads what is there now; boost::asio::error::would_block when nothing is.
  std::size_t read_some(std::span<std::uint8_t> buffer, boost::system::error_code& error) {
    return descriptor_.read_some(boost::asio::buffer(buffer.data(), buffer.size()), error);
  }
  // Reads once something is there; completes with (error, bytes).
  template <typename Token>
  auto async_read_some(std::span<std::uint8_t> buffer, Token&& token) {
    return descriptor_.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()),
                                       std::forward<Token>(token));
  }
  // Completes with (error) once a write would take something.
  template <typename Token>
  auto async_wait_writable(Token&& token) {
    return descriptor_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                                  std::forward<Token>(token));
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  bool owned_ = true;
};

}  // namespace quillon::platform
