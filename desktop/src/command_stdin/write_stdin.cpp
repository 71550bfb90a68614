#include "command_stdin/write_stdin.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async_descriptor.hpp"

namespace quillon::command_stdin {
namespace {

// What one write outcome means for the writing loop: how far the position
// moves, whether to wait for room first, or the failure that ends it.
struct WriteStep {
  std::size_t advanced = 0;
  bool wait_for_room = false;
  std::optional<std::string> failure;
};

WriteStep step_of(const platform::WriteOutcome& outcome, std::size_t offered) {
  if (const auto* accepted = std::get_if<platform::WriteAccepted>(&outcome)) {
    // A pipe that takes nothing would be retried forever.
    if (accepted->bytes == 0)
      return {.failure = std::string(kWriteZero)};
    return {.advanced = std::min(accepted->bytes, offered)};
  }
  if (const auto* failed = std::get_if<platform::WriteFailed>(&outcome))
    return {.failure = failed->description};
  if (std::holds_alternative<platform::WriteWouldBlock>(outcome))
    return {.wait_for_room = true};
  // WriteInterrupted: nothing was written; the same bytes are tried again.
  return {};
}

std::span<const std::uint8_t> next_chunk(std::span<const std::uint8_t> bytes,
                                         std::size_t position) {
  return bytes.subspan(position, std::min(kWriteChunk, bytes.size() - position));
}

// Writes everything or returns the first failure.
Status write_all(platform::StdinPipe& pipe, std::span<const std::uint8_t> bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    const auto chunk = next_chunk(bytes, position);
    const WriteStep step = step_of(pipe.write_some(chunk), chunk.size());
    if (step.failure)
      return fail(*step.failure);
    position += step.advanced;
  }
  return {};
}

}  // namespace

Status write_stdin(std::unique_ptr<platform::StdinPipe> pipe, std::span<const std::uint8_t> bytes) {
  if (!pipe) {
    return fail(std::string(kStdinUnavailable));
  }
  Status written = write_all(*pipe, bytes);
  pipe->close();
  return written;
}

boost::asio::awaitable<Status> async_write_stdin(std::unique_ptr<platform::OsStdinPipe> pipe,
                                                 std::vector<std::uint8_t> bytes) {
  if (!pipe || !pipe->is_open())
    co_return fail(std::string(kStdinUnavailable));
  if (Status made = pipe->make_non_blocking(); !made) {
    pipe->close();
    co_return made;
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  Status written;
  {
    // The pipe owns the descriptor and writes to it; the watch only waits
    // for room.
    auto watch = platform::AsyncDescriptor::watch(executor, pipe->fd());
    std::size_t position = 0;
    while (position < bytes.size()) {
      const auto chunk = next_chunk(bytes, position);
      const WriteStep step = step_of(pipe->try_write(chunk), chunk.size());
      if (step.failure) {
        written = fail(*step.failure);
        break;
      }
      position += step.advanced;
      if (!step.wait_for_room)
        continue;
      auto [error] =
          co_await watch.async_wait_writable(boost::asio::as_tuple(boost::asio::use_awaitable));
      // Cancelled: the run is over, and the process goes with it.
      if (error == boost::asio::error::operation_aborted)
        break;
    }
  }
  pipe->close();
  co_return written;
}

}  // namespace quillon::command_stdin
