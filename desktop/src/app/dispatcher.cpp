#include "app/dispatcher.hpp"

#include <fmt/format.h>
#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "app/permissions.hpp"
#include "bridge/arguments.hpp"
#include "core/logging.hpp"
#include "shell/output_channel.hpp"

namespace quillon {
namespace {

void send_reply(DeliveryQueue& queue, std::uint64_t document, std::uint64_t call_id,
                const CommandResult& result) {
  if (result) {
    queue.reply(document, call_id, true, to_page_json(*result));
  } else {
    queue.reply(document, call_id, false, to_page_json(result.error()));
  }
}

// Runs the task while owning it: a command's coroutine may refer to what its
// task captured, so the task must live as long as the coroutine.
boost::asio::awaitable<CommandResult> run_owned(AsyncTask task) {
  co_return co_await task();
}

}  // namespace

void Dispatcher::dispatch(BridgeCall call, std::shared_ptr<DeliveryQueue> queue) {
  const std::uint64_t document = queue->document();
  CommandInvocation invocation{
      .name = call.name,
      .args = call.args.is_object() ? std::move(call.args) : nlohmann::json::object(),
      .label = call.label,
      .origin = call.origin,
      .queue = queue,
      .document = document,
      .document_superseded = call.superseded,
      .app = &app_,
  };
  auto refuse = [&](std::string text) {
    send_reply(*queue, document, call.call_id, std::unexpected(nlohmann::json(std::move(text))));
  };

  // The capability: the main window, a calling document in the call scope,
  // and a command that one of the permission sets admits.
  const bool window_and_origin_allowed =
      call.label == kMainLabel && is_in_call_scope(invocation.origin);
  if (!window_and_origin_allowed) {
    return refuse(fmt::format("Command {} not allowed by ACL", call.name));
  }
  const CommandEntry* entry = table_.find(call.name);
  if (entry == nullptr)
    return refuse(fmt::format("Command {} not found", call.name));
  if (!is_command_permitted(call.name)) {
    return refuse(fmt::format("Command {} not allowed by ACL", call.name));
  }
  // Arguments that were too large, too deep or not JSON never reached a
  // value; the call is refused like any argument that does not decode.
  if (call.args_refused) {
    send_reply(
        *queue, document, call.call_id,
        std::unexpected(
            ArgumentReader(invocation).invalid(call.args_refused->key, call.args_refused->reason)));
    return;
  }

  if (const auto* sync = std::get_if<SyncCommand>(&entry->run)) {
    send_reply(*queue, document, call.call_id, (*sync)(invocation));
    return;
  }
  const auto& async = std::get<AsyncCommand>(entry->run);
  auto task = async(invocation);
  if (!task) {
    send_reply(*queue, document, call.call_id, std::unexpected(task.error()));
    return;
  }
  boost::asio::co_spawn(
      app_.runtime.command_executor(), run_owned(std::move(*task)),
      [queue, document, call_id = call.call_id, name = call.name](std::exception_ptr failure,
                                                                  CommandResult result) {
        if (failure) {
          // A command that throws is a bug; the page still gets an answer.
          log::app().error("Command {} failed unexpectedly", name);
          result = std::unexpected(nlohmann::json(fmt::format("Command {} failed", name)));
        }
        send_reply(*queue, document, call_id, result);
      });
}

}  // namespace quillon
