/*
 * Runs streamed commands for tests against a local approving server and a headless shell, with a
 * background thread standing in for the UI loop. `start` opens a channel, builds the services and
 * the call as the page would, and launches the coroutine on the runtime's executor, handing back a
 * future that `finish` blocks on. What the command sends goes through the delivery queue, from
 * which `events` collects it into `delivered` and picks out one channel. The UI thread has to keep
 * running while a test blocks, because commands may post work to the shell.
 */
#include "stream_command_harness.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace quillon::testing {

// Without a custom backend the commands start real processes. The environment variable is cleared
// so that a value set on the developer's machine cannot change the outcome. The UI thread starts
// last, once the page has its URL.
StreamHarness::StreamHarness(process_job::ProcessJobBackend* custom)
    : server([](const ReceivedRequest&) {
        return ScriptedResponse{.status = 200, .body = R"({"approved":true})"};
      }),
      backend(custom ? *custom : process_job::system_backend()),
      queue(shell.queue("main")) {
  ::unsetenv("VERDANE_ALLOWED_HOSTS");
  shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  ui_thread_ = std::thread([this] {
    while (!stopping_) {
      shell.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

// The thread uses `shell` and `stopping_`, so it must be joined here, before the members are
// destroyed. Destroying a joinable `std::thread` would also end the program.
StreamHarness::~StreamHarness() {
  stopping_ = true;
  ui_thread_.join();
}

std::future<CommandResult> StreamHarness::start(nlohmann::json message, std::uint32_t channel,
                                                nlohmann::json extra_args) {
  // The channel is opened before the command is launched, so even its first message finds it open.
  queue->open_channel(queue->document(), channel);
  StreamCommandServices services{
      .authorization = {&http, nullptr},
      .lifecycle = lifecycle,
      .backend = backend,
      .update_state = update_state,
  };
  CommandInvocation invocation{.name = "execute_authorized_stream_command",
                               .args = extra_args,
                               .label = "main",
                               .queue = queue,
                               .document = queue->document()};
  // The page generation is read now, at the start. A later `advance_page_generation` therefore
  // makes this call belong to an old page, which is how the reload test stops it.
  StreamCommandCall call{
      .page_generation = lifecycle->page_generation(),
      .page_origin = shell.web_view_url("main").value_or(""),
      .authorization_id = std::string(64, 'a'),
      .message = std::move(message),
      .on_event = OutputChannel(queue, queue->document(), channel),
      .diagnostics = authorization::decode_authorization_diagnostics(invocation),
      .fence_switches = decode_fence_switches(extra_args),
  };
  return boost::asio::co_spawn(runtime.command_executor(),
                               execute_stream_command(std::move(services), std::move(call)),
                               boost::asio::use_future);
}

// Yields the result once: `get` leaves the future empty, and rethrows whatever the coroutine
// threw.
CommandResult StreamHarness::finish(std::future<CommandResult>& call) {
  return call.get();
}

// Draining takes messages of all channels at once, so they are kept in `delivered`. Asking for
// channel 1 thus loses nothing of channel 2, and repeated calls return the whole history, not just
// the news.
std::vector<nlohmann::json> StreamHarness::events(std::uint32_t channel) {
  for (auto& item : shell.drain("main"))
    delivered.push_back(std::move(item));
  std::vector<nlohmann::json> found;
  for (const Delivery& item : delivered) {
    if (item.kind == Delivery::Kind::channel_message && item.target == channel) {
      found.push_back(nlohmann::json::parse(item.json));
    }
  }
  return found;
}

std::string StreamHarness::output(const std::vector<nlohmann::json>& events,
                                  const std::string& type) {
  std::string text;
  for (const auto& event : events) {
    if (event["type"] == type)
      text += event["data"].get<std::string>();
  }
  return text;
}

// Blocks until the lifecycle has answered, so call it from the test's thread and not from the
// executor that runs the coroutine.
bool StreamHarness::cancel(const std::string& command_id) {
  return boost::asio::co_spawn(runtime.command_executor(),
                               lifecycle->cancel_stream_command(command_id),
                               boost::asio::use_future)
      .get();
}

nlohmann::json command(const std::string& text, nlohmann::json extra) {
  static std::atomic<int> next{0};
  nlohmann::json message = {
      {"type", "command"}, {"commandId", "cmd-" + std::to_string(++next)}, {"command", text}};
  // `extra` wins over the defaults: passing a "type" or "commandId" replaces the one set above,
  // which the refusal tests use to build invalid messages.
  message.update(extra);
  return message;
}

}  // namespace quillon::testing
