#include "notifications/notification_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "authorization/origins.hpp"
#include "bridge/arguments.hpp"
#include "notifications/agent_notifications.hpp"
#include "notifications/chat_id.hpp"

namespace quillon {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

std::unexpected<nlohmann::json> refuse(std::string_view text) {
  return std::unexpected(nlohmann::json(std::string(text)));
}

// Runs blocking work on the runtime's blocking pool and resumes the calling
// task with its result.
template <typename Work>
auto on_blocking_pool(Runtime& runtime, Work work) -> awaitable<decltype(work())> {
  co_return co_await boost::asio::co_spawn(
      runtime.blocking_pool(),
      [work = std::move(work)]() mutable -> awaitable<decltype(work())> { co_return work(); },
      use_awaitable);
}

// Runs `work` on the UI thread and resumes the calling task with its result
// on the task's own executor.
awaitable<bool> on_ui_thread(Shell& shell, std::function<bool()> work) {
  co_return co_await boost::asio::async_initiate<decltype(use_awaitable), void(bool)>(
      [&shell, work = std::move(work)](auto handler) mutable {
        auto owned = std::make_shared<decltype(handler)>(std::move(handler));
        shell.post_to_main([owned, work = std::move(work)]() mutable {
          const bool answer = work();
          auto executor = boost::asio::get_associated_executor(*owned);
          boost::asio::post(executor, [owned, answer]() mutable { std::move (*owned)(answer); });
        });
      },
      use_awaitable);
}

// The permission answer, asked of the desktop on the blocking pool: the
// service's answer is a round trip over the bus, which the UI thread must not
// wait for.
awaitable<PermissionState> permission_of(Runtime& runtime,
                                         std::shared_ptr<AgentNotifications> notifications) {
  if (!notifications || !notifications->ready())
    co_return PermissionState::unavailable;
  co_return co_await on_blocking_pool(runtime,
                                      [notifications] { return notifications->permission(); });
}

}  // namespace

std::expected<AsyncTask, nlohmann::json> agent_notification_permission(CommandInvocation& call) {
  auto request = ArgumentReader(call).boolean("request");
  if (!request)
    return std::unexpected(request.error());
  if (!authorization::is_trusted_main_page(call.label, call.origin))
    return refuse(kNotificationsUnavailableForPage);
  Runtime& runtime = call.app->runtime;
  auto notifications = call.app->state.get<AgentNotifications>();
  return AsyncTask([&runtime, notifications]() -> awaitable<CommandResult> {
    const PermissionState state = co_await permission_of(runtime, notifications);
    co_return nlohmann::ordered_json(std::string(permission_state_name(state)));
  });
}

std::expected<AsyncTask, nlohmann::json> show_agent_input_notification(CommandInvocation& call) {
  auto chat_id = ArgumentReader(call).text("chatId");
  if (!chat_id)
    return std::unexpected(chat_id.error());
  if (!authorization::is_trusted_main_page(call.label, call.origin) || !is_valid_chat_id(*chat_id))
    return refuse(kInvalidNotificationRequest);
  Runtime& runtime = call.app->runtime;
  Shell& shell = call.app->shell;
  auto notifications = call.app->state.get<AgentNotifications>();
  return AsyncTask([&runtime, &shell, notifications,
                    chat_id = std::move(*chat_id)]() -> awaitable<CommandResult> {
    if (co_await permission_of(runtime, notifications) != PermissionState::granted)
      co_return false;
    // The user is already looking at the application.
    if (co_await on_ui_thread(shell, [&shell] { return shell.any_window_focused(); }))
      co_return false;
    co_return co_await on_blocking_pool(
        runtime, [notifications, chat_id] { return notifications->show(chat_id); });
  });
}

std::vector<CommandEntry> notification_commands() {
  return {
      {"agent_notification_permission", AsyncCommand(agent_notification_permission)},
      {"show_agent_input_notification", AsyncCommand(show_agent_input_notification)},
  };
}

}  // namespace quillon
