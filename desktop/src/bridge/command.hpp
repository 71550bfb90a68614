#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bridge/managed_state.hpp"
#include "bridge/runtime.hpp"
#include "shell/delivery_queue.hpp"
#include "shell/shell.hpp"

namespace quillon {

// What a command returns: its JSON result, or its error value (a JSON string
// with a fixed text, in one case an object). Objects keep the member order
// they were built in, so results with a fixed order reach the page in it.
using CommandResult = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

// The application as commands and hooks reach it. Outlives every command.
struct AppContext {
  Shell& shell;
  ManagedState& state;
  Runtime& runtime;
};

// One call as its handler sees it, built on the UI thread at dispatch.
struct CommandInvocation {
  std::string name;
  nlohmann::json args;                   // always an object
  std::string label;                     // the calling web view
  std::string origin;                    // the calling document's origin
  std::shared_ptr<DeliveryQueue> queue;  // where its channels and reply go
  std::uint64_t document = 0;            // the document that made the call
  // A load that will replace the calling document has begun: its commands
  // belong to the page generation before the current one.
  bool document_superseded = false;
  AppContext* app = nullptr;
};

// A synchronous command runs to completion on the UI thread.
using SyncCommand = std::function<CommandResult(CommandInvocation&)>;
// An asynchronous command decodes its arguments on the UI thread and returns
// the task to spawn on the runtime, or the decoding error.
using AsyncTask = std::function<boost::asio::awaitable<CommandResult>()>;
using AsyncCommand = std::function<std::expected<AsyncTask, nlohmann::json>(CommandInvocation&)>;

struct CommandEntry {
  std::string name;
  std::variant<SyncCommand, AsyncCommand> run;
};

}  // namespace quillon
