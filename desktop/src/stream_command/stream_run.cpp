#include "stream_command/stream_run.hpp"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command_stdin/write_stdin.hpp"
#include "platform/async_descriptor.hpp"
#include "platform/stdin_pipe.hpp"
#include "stream_command/stream_event.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon::stream_run {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);
constexpr auto kNoThrowDeferred = boost::asio::use_awaitable;
constexpr std::size_t kReadSize = 4096;
// How long a reader pauses before looking again whether the page has caught
// up with its channel.
constexpr auto kBackpressurePause = std::chrono::milliseconds(2);
// How many reads a reader makes in a row before it lets the runtime run
// other work.
constexpr int kReadsInARow = 16;

// Raised inside the run to end its other branches; caught by run().
struct DeliveryFailure {};
struct ProcessFailure {
  std::string text;
};

bool cancelled(const boost::system::error_code& error) {
  return error == boost::asio::error::operation_aborted;
}

// Forwards one output pipe: reads of at most 4096 bytes, decoded, one event
// per non-empty text. End of file or a read error ends the pipe; the decoder
// is flushed then.
//
// A read is tried at once, and the runtime's reactor is asked only when the
// pipe is empty: a busy command's output then costs one system call per read
// instead of a trip through the runtime's queue as well. After a few reads
// in a row the reader goes through the reactor anyway, so that a command
// that never pauses cannot keep the other pipe or a stop request waiting.
boost::asio::awaitable<void> forward_pipe(process_job::OwnedFd fd, std::string_view type,
                                          const OutputChannel& channel) {
  auto executor = co_await boost::asio::this_coro::executor;
  if (!fd)
    throw ProcessFailure{"Failed to capture output"};
  platform::AsyncDescriptor pipe(executor, std::move(fd));
  boost::asio::steady_timer pause(executor);
  std::array<std::uint8_t, kReadSize> buffer;
  StreamUtf8Decoder decoder;
  auto send = [&](const std::string& text) {
    if (!channel.send_page_json(stream_event::output_json(type, text)))
      throw DeliveryFailure{};
  };
  int reads_in_a_row = 0;
  for (;;) {
    // A page that lags behind slows the command down instead of filling
    // memory: the pipe is not read while the channel is over its window.
    while (channel.is_over_window()) {
      pause.expires_after(kBackpressurePause);
      auto [error] = co_await pause.async_wait(kNoThrow);
      if (cancelled(error))
        co_return;
    }
    boost::system::error_code error = boost::asio::error::would_block;
    std::size_t read = 0;
    if (reads_in_a_row < kReadsInARow)
      read = pipe.read_some(buffer, error);
    if (error == boost::asio::error::would_block) {
      reads_in_a_row = 0;
      std::tie(error, read) = co_await pipe.async_read_some(buffer, kNoThrow);
      if (cancelled(error))
        co_return;
    }
    ++reads_in_a_row;
    if (error || read == 0) {
      if (auto tail = decoder.finish())
        send(*tail);
      co_return;
    }
    if (auto text = decoder.decode(std::span<const std::uint8_t>(buffer.data(), read)))
      send(*text);
  }
}

// Writes standard input on the command's own executor, waiting for room
// through the reactor: no thread blocks on a process that does not read, so
// one command's input never waits for another's and exit never waits for a
// writer. A failure ends the run as a process error.
boost::asio::awaitable<void> write_input(process_job::OwnedFd pipe_fd,
                                         std::optional<std::vector<std::uint8_t>> bytes) {
  if (!bytes)
    co_return;
  std::unique_ptr<platform::OsStdinPipe> pipe;
  if (pipe_fd)
    pipe = std::make_unique<platform::OsStdinPipe>(std::move(pipe_fd));
  Status written = co_await command_stdin::async_write_stdin(std::move(pipe), std::move(*bytes));
  if (!written)
    throw ProcessFailure{written.error()};
}

// How the run ended when nothing stopped it from outside.
using RunOutcome = std::variant<Exited, ProcessError, DeliveryFailed>;

// The run: output forwarding and input writing at once, then the exit wait.
// A failure in one of the three ends the other two (the exceptions stay
// inside this function); the result is a value so that the races around it
// see the run end.
boost::asio::awaitable<RunOutcome> run(RunInputs& inputs) {
  // Cancellation is checked by hand below; it must not turn into exceptions.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  // One group of three: the first failure cancels the other two, which then
  // end quietly; failures are told apart by their type.
  auto executor = co_await boost::asio::this_coro::executor;
  auto [order, stdout_failure, stderr_failure, stdin_failure] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(
              executor, forward_pipe(std::move(inputs.pipes.stdout_read), "stdout", inputs.channel),
              boost::asio::deferred),
          boost::asio::co_spawn(
              executor, forward_pipe(std::move(inputs.pipes.stderr_read), "stderr", inputs.channel),
              boost::asio::deferred),
          boost::asio::co_spawn(
              executor,
              write_input(std::move(inputs.pipes.stdin_write), std::move(inputs.stdin_bytes)),
              boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one_error(), kNoThrowDeferred);
  (void)order;
  for (const std::exception_ptr& failure : {stdout_failure, stderr_failure, stdin_failure}) {
    if (!failure)
      continue;
    try {
      std::rethrow_exception(failure);
    } catch (const DeliveryFailure&) {
      co_return DeliveryFailed{};
    } catch (const ProcessFailure& raised) {
      co_return ProcessError{raised.text};
    } catch (...) {
      // A branch that ended because it was cancelled; the failure that
      // cancelled it is one of the others.
    }
  }
  // The readers also end quietly when the run is cancelled (stop watch or
  // time limit won); then there is no exit to wait for.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    co_return Exited{-1};
  process_job::LeaderExit exit = co_await inputs.leader->wait(executor, std::nullopt);
  if (exit.kind != process_job::LeaderExit::Kind::exited)
    co_return ProcessError{exit.error};
  co_return Exited{exit.exit_code};
}

// Completes with how the run ended, or nothing when the limit struck first.
boost::asio::awaitable<std::optional<RunOutcome>> timed_run(RunInputs& inputs) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  // A limit whose deadline cannot be represented never expires.
  const auto now = std::chrono::steady_clock::now();
  const bool unlimited = inputs.limit > std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::time_point::max() - now);
  if (unlimited)
    co_return co_await run(inputs);
  timer.expires_at(now + inputs.limit);
  // The race flattens the run's variant into its own: every alternative but
  // the timer's tuple is how the run ended.
  auto ended = co_await (run(inputs) || timer.async_wait(kNoThrow));
  co_return std::visit(
      [](auto& alternative) -> std::optional<RunOutcome> {
        using Alternative = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, std::tuple<boost::system::error_code>>) {
          return std::nullopt;
        } else {
          return RunOutcome(std::move(alternative));
        }
      },
      ended);
}

boost::asio::awaitable<StopRequestSource> stop_watch(std::shared_ptr<StopCell> cell) {
  for (;;) {
    auto [source, version] = cell->snapshot();
    if (source)
      co_return *source;
    auto [error] = co_await cell->async_wait_change(version, kNoThrow);
    // The run won the race; what this returns is dropped.
    if (cancelled(error))
      co_return StopRequestSource::cancel_ipc;
  }
}

}  // namespace

boost::asio::awaitable<RaceResult> race(RunInputs inputs) {
  auto first = co_await (stop_watch(inputs.stop_request) || timed_run(inputs));
  if (first.index() == 0)
    co_return StopRequested{std::get<0>(first)};
  std::optional<RunOutcome>& outcome = std::get<1>(first);
  if (!outcome)
    co_return TimedOut{};
  co_return std::visit([](auto& ended) -> RaceResult { return std::move(ended); }, *outcome);
}

}  // namespace quillon::stream_run
