#include "notifications/notification_commands.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "authorization/origins.hpp"
#include "bridge/arguments.hpp"
#include "bridge/ui_answer.hpp"
#include "notifications/agent_notifications.hpp"
#include "notifications/chat_id.hpp"

namespace quillon {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

std::unexpected<nlohmann::json> refuse(std::string_view text) {
  return std::unexpected(nlohmann::json(std::string(text)));
}

// Runs `work` wherever `post` puts it and hands its result to the task. If
// `post` drops the work (a UI thread that has ended), the task waits until
// the runtime stops, as every unfinished task does.
template <typename T, typename Post, typename Work>
void hand_off(const std::shared_ptr<UiAnswer<T>>& handoff, Post post, Work work) {
  post([deliver = deliver_to(handoff), work = std::move(work)]() mutable { deliver(work()); });
}

template <typename T, typename Work>
std::shared_ptr<UiAnswer<T>> on_blocking_pool(Runtime& runtime,
                                              const boost::asio::any_io_executor& task, Work work) {
  auto handoff = std::make_shared<UiAnswer<T>>(task);
  hand_off(
      handoff,
      [&runtime](std::function<void()> job) {
        boost::asio::post(runtime.blocking_pool(), std::move(job));
      },
      std::move(work));
  return handoff;
}

template <typename Work>
std::shared_ptr<UiAnswer<bool>> on_ui_thread(Shell& shell, const boost::asio::any_io_executor& task,
                                             Work work) {
  auto handoff = std::make_shared<UiAnswer<bool>>(task);
  hand_off(
      handoff, [&shell](std::function<void()> job) { shell.post_to_main(std::move(job)); },
      std::move(work));
  return handoff;
}

// The work handed to other threads is made by plain functions rather than
// written inside the coroutines: GCC 12 miscounts copies of a coroutine's
// captures taken by a lambda inside it.
auto ask_permission(std::shared_ptr<AgentNotifications> notifications) {
  return [notifications = std::move(notifications)] { return notifications->permission(); };
}
auto ask_focus(Shell& shell) {
  return [&shell] { return shell.any_window_focused(); };
}
auto show_for(std::shared_ptr<AgentNotifications> notifications, std::string chat_id) {
  return [notifications = std::move(notifications), chat_id = std::move(chat_id)] {
    return notifications->show(chat_id);
  };
}

// The permission answer: "unavailable" until notifications have started,
// else asked on the blocking pool, since the service answers over the bus
// and the UI thread must not wait for that.
awaitable<PermissionState> permission_of(Runtime& runtime,
                                         const std::shared_ptr<AgentNotifications>& notifications) {
  if (!notifications || !notifications->ready())
    co_return PermissionState::unavailable;
  auto asked = on_blocking_pool<PermissionState>(runtime, co_await boost::asio::this_coro::executor,
                                                 ask_permission(notifications));
  const PermissionState state = co_await answer_of(*asked);
  co_return state;
}

awaitable<CommandResult> answer_permission(Runtime& runtime,
                                           std::shared_ptr<AgentNotifications> notifications) {
  const PermissionState state = co_await permission_of(runtime, notifications);
  co_return nlohmann::ordered_json(std::string(permission_state_name(state)));
}

awaitable<CommandResult> show_notification(Runtime& runtime, Shell& shell,
                                           std::shared_ptr<AgentNotifications> notifications,
                                           std::string chat_id) {
  const PermissionState permission = co_await permission_of(runtime, notifications);
  if (permission != PermissionState::granted)
    co_return false;
  const boost::asio::any_io_executor task = co_await boost::asio::this_coro::executor;
  // The user is already looking at the application.
  auto focus = on_ui_thread(shell, task, ask_focus(shell));
  const bool focused = co_await answer_of(*focus);
  if (focused)
    co_return false;
  auto showing = on_blocking_pool<bool>(runtime, task, show_for(notifications, chat_id));
  const bool shown = co_await answer_of(*showing);
  co_return shown;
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
    return answer_permission(runtime, notifications);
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
  return AsyncTask([&runtime, &shell, notifications, chat_id = std::move(*chat_id)] {
    return show_notification(runtime, shell, notifications, chat_id);
  });
}

std::vector<CommandEntry> notification_commands() {
  return {
      {"agent_notification_permission", AsyncCommand(agent_notification_permission)},
      {"show_agent_input_notification", AsyncCommand(show_agent_input_notification)},
  };
}

}  // namespace quillon
