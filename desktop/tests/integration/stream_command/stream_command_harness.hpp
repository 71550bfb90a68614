#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/runtime.hpp"
#include "http/http_client.hpp"
#include "loopback_http_server.hpp"
#include "process_job/process_job.hpp"
#include "shell/headless_shell.hpp"
#include "stream_command/execute_stream_command.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"

namespace quillon::testing {

// Streamed commands end to end below the page: a loopback server that
// approves every operation, a headless shell whose main page is on
// localhost, the real process backend, and the page's channel read back
// from the delivery queue.
class StreamHarness {
 public:
  explicit StreamHarness(process_job::ProcessJobBackend* backend = nullptr);
  ~StreamHarness();

  // Starts a command; the future resolves like the page's call.
  std::future<CommandResult> start(nlohmann::json message, std::uint32_t channel = 1,
                                   nlohmann::json extra_args = nlohmann::json::object());
  // Waits for the call, serving the shell's UI work meanwhile.
  CommandResult finish(std::future<CommandResult>& call);
  CommandResult run(nlohmann::json message, std::uint32_t channel = 1) {
    auto call = start(std::move(message), channel);
    return finish(call);
  }
  // Everything the page received on a channel so far, as JSON.
  std::vector<nlohmann::json> events(std::uint32_t channel = 1);
  // The concatenated text of one output type.
  std::string output(const std::vector<nlohmann::json>& events, const std::string& type);

  bool cancel(const std::string& command_id);

  LoopbackHttpServer server;
  HeadlessShell shell;
  Runtime runtime{2, 2};
  http::HttpClient http;
  DesktopUpdateState update_state;
  std::shared_ptr<StreamLifecycle> lifecycle = std::make_shared<StreamLifecycle>(update_state);
  process_job::ProcessJobBackend& backend;
  std::shared_ptr<DeliveryQueue> queue;
  std::vector<Delivery> delivered;

 private:
  // Plays the UI thread: answers the shell's posted work (page URL queries)
  // while the test waits for processes.
  std::atomic<bool> stopping_{false};
  std::thread ui_thread_;
};

// A command message with a fresh id.
nlohmann::json command(const std::string& text, nlohmann::json extra = nlohmann::json::object());

}  // namespace quillon::testing
