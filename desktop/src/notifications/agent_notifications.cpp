#include "notifications/agent_notifications.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "authorization/origins.hpp"
#include "core/logging.hpp"
#include "notifications/chat_id.hpp"
#include "platform/url_scheme.hpp"

namespace quillon {

AgentNotifications::AgentNotifications(Shell& shell, std::optional<std::filesystem::path> program)
    : shell_(shell), program_(std::move(program)) {}

AgentNotifications::~AgentNotifications() = default;

void AgentNotifications::attach(std::unique_ptr<platform::DesktopNotifier> notifier) {
  notifier_ = std::move(notifier);
  ready_.store(true);
}

PermissionState AgentNotifications::permission() {
  return permission_state(ready(), program_, [this] { return notifier_->setting(); });
}

bool AgentNotifications::show(const std::string& chat_id) {
  if (!ready())
    return false;
  platform::DesktopNotification notification{.title = std::string(kAgentInputTitle)};
  std::optional<platform::NotificationHandle> earlier;
  {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(shown_, chat_id, &Shown::chat_id);
    if (found != shown_.end())
      earlier = found->handle;
  }
  // The chat's earlier notification is updated in place rather than joined
  // by a second one. Should the service answer with another id, the earlier
  // one is withdrawn below.
  if (earlier)
    notification.replaces = earlier->id;
  Result<platform::NotificationHandle> shown = notifier_->show(notification);
  if (!shown) {
    log::logger(log::kNotifications).warn("Agent input notification not shown: {}", shown.error());
    return false;
  }
  std::vector<platform::NotificationHandle> withdrawn;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(shown_, [&](const Shown& entry) {
      const bool same_chat = entry.chat_id == chat_id;
      const bool same_notification = entry.handle == *shown;
      if (same_chat && !same_notification)
        withdrawn.push_back(entry.handle);
      return same_chat || same_notification;
    });
    shown_.push_back(Shown{*shown, chat_id});
    while (shown_.size() > kMaxRemembered) {
      withdrawn.push_back(shown_.front().handle);
      shown_.pop_front();
    }
  }
  for (const platform::NotificationHandle& handle : withdrawn)
    notifier_->withdraw(handle);
  return true;
}

void AgentNotifications::activated(const platform::NotificationHandle& sender) {
  // Only a notification we showed, reported by the very service instance
  // that took it, is acted on: any other program on the bus can send an
  // activation signal, and ids of another instance mean other notifications.
  std::string chat_id;
  {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(shown_, sender, &Shown::handle);
    if (found == shown_.end()) {
      log::logger(log::kNotifications).debug("Activation of an unknown notification ignored");
      return;
    }
    chat_id = found->chat_id;
  }
  if (!is_valid_chat_id(chat_id))
    return;
  if (!shell_.has_main_window())
    return;
  // Each request may be refused by the window system; the next one is
  // still worth making.
  shell_.unminimize_main_window();
  shell_.show_main_window();
  shell_.focus_main_window();
  // The page is told only when it is one the bridge trusts; a foreign page
  // in the window learns nothing about our chats.
  const std::optional<std::string> url = shell_.web_view_url(kMainLabel);
  if (url && authorization::is_allowed_desktop_origin(authorization::serialize_origin(*url)))
    shell_.emit_event(kMainLabel, kAgentInputOpenEvent, nlohmann::json(chat_id));
}

void AgentNotifications::closed(const platform::NotificationHandle& sender) {
  std::lock_guard lock(mutex_);
  std::erase_if(shown_, [&](const Shown& entry) { return entry.handle == sender; });
}

void AgentNotifications::window_focused() {
  std::deque<Shown> withdrawn;
  {
    std::lock_guard lock(mutex_);
    withdrawn.swap(shown_);
  }
  for (const Shown& entry : withdrawn)
    notifier_->withdraw(entry.handle);
}

std::shared_ptr<AgentNotifications> start_agent_notifications(AppContext& app,
                                                              AgentNotificationOptions options) {
  std::optional<std::filesystem::path> program = std::move(options.program);
  if (!program) {
    if (auto found = platform::running_program_path())
      program = std::move(*found);
  }
  auto notifications = std::make_shared<AgentNotifications>(app.shell, std::move(program));
  app.state.manage(notifications);
  // The service and the shell report to the object only while it exists.
  std::weak_ptr<AgentNotifications> weak = notifications;
  platform::DesktopNotifierOptions notifier_options{
      .application_name = std::move(options.application_name),
      .desktop_id = std::move(options.desktop_id),
      .events = {
          .activated =
              [weak](const platform::NotificationHandle& sender) {
                if (auto target = weak.lock())
                  target->activated(sender);
              },
          .closed =
              [weak](const platform::NotificationHandle& sender) {
                if (auto target = weak.lock())
                  target->closed(sender);
              },
      },
  };
  DesktopNotifierFactory make = options.make_notifier ? std::move(options.make_notifier)
                                                      : platform::make_system_desktop_notifier;
  auto notifier = make(std::move(notifier_options));
  if (!notifier) {
    log::logger(log::kNotifications)
        .warn("Agent input notifications unavailable: {}", notifier.error());
    return notifications;
  }
  notifications->attach(std::move(*notifier));
  app.shell.set_window_focus_listener([weak] {
    if (auto target = weak.lock())
      target->window_focused();
  });
  return notifications;
}

}  // namespace quillon
