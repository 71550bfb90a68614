#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bridge/runtime.hpp"

#include "shell/headless_shell.hpp"
#include "shell/output_channel.hpp"
#include "terminal/pty_manager.hpp"
#include "updates/update_state.hpp"

namespace quillon::testing {

// What a session sent on its channel, split into output and the exit
// message.
struct SessionMessages {
  std::string output;               // every output message, concatenated
  std::optional<std::string> exit;  // the exit message's text, once sent
  std::size_t messages_after_exit = 0;
  std::size_t count = 0;

  std::int32_t exit_code() const { return nlohmann::json::parse(*exit).at("exitCode"); }
};

// A manager whose sessions run under /bin/bash, and a page (a headless
// shell's delivery queue) whose channels the test reads.
class PtyHarness {
 public:
  PtyHarness() : queue(shell.queue("main")) {}

  OutputChannel open_channel(std::uint32_t id) {
    queue->open_channel(queue->document(), id);
    return OutputChannel(queue, queue->document(), id);
  }

  // Creates a session on a new channel with the session id's number.
  Result<nlohmann::ordered_json> create(
      const std::string& id, const std::string& command, std::uint32_t channel,
      std::optional<std::uint16_t> cols = std::nullopt,
      std::optional<std::uint16_t> rows = std::nullopt,
      std::optional<std::map<std::string, std::string>> env = std::nullopt) {
    return manager->create_session(id, command, cols, rows, std::nullopt, std::move(env),
                                   open_channel(channel));
  }

  // Writes input the way the input command does, and waits for it.
  Status write(const std::string& id, const std::string& data) {
    return boost::asio::co_spawn(runtime.command_executor(),
                                 manager->write_input(id, data, runtime.blocking_pool()),
                                 boost::asio::use_future)
        .get();
  }

  // Takes what the page has been sent so far.
  SessionMessages messages(std::uint32_t channel) {
    for (auto& item : shell.drain("main"))
      delivered.push_back(std::move(item));
    SessionMessages found;
    for (const Delivery& item : delivered) {
      if (item.kind != Delivery::Kind::channel_message || item.target != channel)
        continue;
      ++found.count;
      const std::string text = nlohmann::json::parse(item.json).get<std::string>();
      if (found.exit) {
        ++found.messages_after_exit;
      } else if (text.starts_with("{\"exitCode\":") && text.ends_with("\"type\":\"exit\"}")) {
        found.exit = text;
      } else {
        found.output += text;
      }
    }
    return found;
  }

  // Reads the channel until `done` holds or 20 seconds have passed.
  template <typename Done>
  SessionMessages read_until(std::uint32_t channel, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    SessionMessages found = messages(channel);
    while (!done(found) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      found = messages(channel);
    }
    return found;
  }

  SessionMessages read_until_exit(std::uint32_t channel) {
    return read_until(channel, [](const SessionMessages& m) { return m.exit.has_value(); });
  }

  SessionMessages read_until_output(std::uint32_t channel, const std::string& text) {
    return read_until(channel, [&](const SessionMessages& m) {
      return m.output.find(text) != std::string::npos || m.exit.has_value();
    });
  }

  HeadlessShell shell;
  std::shared_ptr<DeliveryQueue> queue;
  Runtime runtime{1, 1};
  DesktopUpdateState update_state;
  std::shared_ptr<PtyManager> manager = std::make_shared<PtyManager>(
      update_state, [] { return ShellProgram{.program = "/bin/bash", .flag = "-c"}; });
  std::vector<Delivery> delivered;
};

// Whether any process is left in the process group.
inline bool group_alive(std::uint32_t group) {
  return ::kill(-static_cast<pid_t>(group), 0) == 0;
}

inline bool wait_until_group_gone(std::uint32_t group) {
  for (int i = 0; i < 1000 && group_alive(group); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !group_alive(group);
}

}  // namespace quillon::testing
