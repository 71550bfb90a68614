/*
 * Builds a command table from a synchronous command, an asynchronous producer of numbered messages
 * and the entries of stream_commands. The producer checks its arguments before any task exists,
 * then returns a coroutine that sends the messages in index order, held back by the channel's
 * window.
 */
#include "bench_commands.hpp"

#include <chrono>
#include <cstdint>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench_message.hpp"
#include "bridge/arguments.hpp"
#include "environment/capability_commands.hpp"
#include "stream_command/stream_commands.hpp"
#include "stream_command/stream_event.hpp"

namespace quillon::bench {
namespace {

// The stream reader's pause while its channel is over the window.
constexpr auto kBackpressurePause = std::chrono::milliseconds(2);

std::expected<AsyncTask, nlohmann::json> stream_messages(CommandInvocation& call) {
  ArgumentReader reader(call);
  auto channel = reader.channel("onEvent");
  if (!channel)
    return std::unexpected(channel.error());
  const auto count = call.args.find("count");
  // A negative number, a fraction or a string is refused. Zero passes, and the task then replies
  // null without sending anything.
  if (count == call.args.end() || !count->is_number_unsigned()) {
    return std::unexpected(reader.invalid("count", "expected an unsigned integer"));
  }
  // The coroutine runs after this function has returned, so the channel and the count are captured
  // by value and nothing refers to `call`.
  return [channel = *channel,
          total = count->get<std::uint64_t>()]() -> boost::asio::awaitable<CommandResult> {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer pause(executor);
    for (std::uint64_t index = 0; index < total; ++index) {
      // Checked again after each pause, as one pause may not bring the channel back under its
      // window.
      while (channel.is_over_window()) {
        pause.expires_after(kBackpressurePause);
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
      // A refused send ends the task with an error instead of producing the remaining messages for
      // nobody.
      if (!channel.send_page_json(stream_event::output_json("stdout", message_text(index)))) {
        co_return std::unexpected(nlohmann::json("channel is closed"));
      }
      // The stream reader suspends for one pipe read per message; so does
      // this producer, to share the runtime's threads the same way.
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
    co_return nlohmann::json(nullptr);
  };
}

}  // namespace

CommandTable bench_commands() {
  CommandTable table;
  table.add({std::string(kTrivialCommand), SyncCommand([](CommandInvocation&) -> CommandResult {
               return command_stdin_support();
             })});
  table.add({std::string(kStreamCommand), AsyncCommand(stream_messages)});
  for (CommandEntry& entry : stream_commands({}))
    table.add(std::move(entry));
  return table;
}

}  // namespace quillon::bench
