/*
 * Gives dispatcher tests a headless shell, a runtime and a command table with small echo commands.
 * A test uses call(), which dispatches like a page would, then pumps the shell's UI work and
 * drains the label's queue until the reply with its call id arrives. Other deliveries met on the
 * way collect in delivered_.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "bridge/arguments.hpp"
#include "shell/headless_shell.hpp"

namespace quillon {

using nlohmann::json;

// Commands shaped like real ones (names from the permission sets) whose
// bodies only echo what they decoded.
inline CommandTable test_commands() {
  // Starts from the application's own table, so its commands can be called in these tests as well.
  CommandTable table = application_commands();
  table.add({"set_keep_awake_enabled", SyncCommand([](CommandInvocation& call) -> CommandResult {
               auto enabled = ArgumentReader(call).boolean("enabled");
               if (!enabled)
                 return std::unexpected(enabled.error());
               return *enabled;
             })});
  table.add({"cancel_stream_command",
             AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, json> {
               auto id = ArgumentReader(call).text("commandId");
               if (!id)
                 return std::unexpected(id.error());
               // The coroutine runs after this handler has returned, so it captures its own copy
               // of the id rather than a reference to the invocation.
               return AsyncTask([id = *id]() -> boost::asio::awaitable<CommandResult> {
                 co_return json("cancelled " + id);
               });
             })});
  table.add(
      {"execute_authorized_pty_create", SyncCommand([](CommandInvocation& call) -> CommandResult {
         // Arguments are decoded one after another, and the first that fails decides the error in
         // the reply.
         ArgumentReader args(call);
         auto id = args.text("authorizationId");
         if (!id)
           return std::unexpected(id.error());
         auto message = args.message("message");
         if (!message)
           return std::unexpected(message.error());
         auto channel = args.channel("onData");
         if (!channel)
           return std::unexpected(channel.error());
         // Sent before the command returns, so the channel is used while the call is still open.
         if (!channel->send(json{{"data", "hello"}}))
           return std::unexpected(json("lost"));
         return json{{"pid", 1}};
       })});
  // Being in the table means that a refusal of this name cannot come from the command being
  // unknown.
  table.add({"test_command_outside_every_set",
             SyncCommand([](CommandInvocation&) -> CommandResult { return true; })});
  return table;
}

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : commands_(test_commands()), dispatcher_(commands_, app_) {
    // call() takes its origin from this URL. A label without a URL sends an empty origin, which is
    // outside the call scope.
    shell_.set_url("main", "http://localhost:3000/");
  }

  // Dispatches one call from `label` and returns the (ok, value) reply,
  // waiting for asynchronous commands.
  std::pair<bool, json> call(std::string name, json args, std::string label = "main") {
    // The calling document is the page the web view shows.
    dispatcher_.dispatch({.label = label,
                          .call_id = ++call_id_,
                          .name = std::move(name),
                          .args = std::move(args),
                          .origin = shell_.web_view_url(label).value_or("")},
                         shell_.queue(label));
    // 500 rounds with 10 ms pauses wait about 5 seconds before the test fails.
    for (int attempt = 0; attempt < 500; ++attempt) {
      shell_.run_pending();  // work a command posted to the UI thread (dialogs)
      for (const auto& item : shell_.drain(label)) {
        // Matching the id skips a late reply to an earlier call.
        if (item.kind == Delivery::Kind::reply && item.target == call_id_) {
          return {item.ok, json::parse(item.json)};
        }
        delivered_.push_back(item);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no reply";
    return {false, nullptr};
  }

  // Members are built in this order and destroyed in reverse: app_ refers to the three above it,
  // and dispatcher_ is built from commands_ and app_. Reordering them would pass on objects that
  // do not exist yet.
  HeadlessShell shell_;
  ManagedState state_;
  Runtime runtime_{1, 1};
  AppContext app_{shell_, state_, runtime_};
  CommandTable commands_;
  Dispatcher dispatcher_;
  // Raised before each dispatch, so the first call has id 1.
  std::uint64_t call_id_ = 0;
  std::vector<Delivery> delivered_;
};

}  // namespace quillon
