#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"
#include "notifications/permission_state.hpp"
#include "platform/desktop_notifier.hpp"

namespace quillon {

// The title of the notification raised when the agent waits for the user.
inline constexpr std::string_view kAgentInputTitle = "Quillon needs your input";
// The event that tells the main page which chat a notification was about.
inline constexpr std::string_view kAgentInputOpenEvent = "agent-input-notification-open";

// Agent input notifications for the application: shows them, remembers which
// chat each one is about, and answers their activation by bringing the main
// window back and telling the page. Registered as managed state by
// start_agent_notifications. Thread-safe; activation and focus reports run
// on the UI thread.
class AgentNotifications {
 public:
  // At most this many notifications are remembered; the oldest is withdrawn
  // and forgotten when another one is shown. A page cannot grow the list by
  // naming ever new chats.
  static constexpr std::size_t kMaxRemembered = 32;

  // `program` is the running program's path, when known.
  AgentNotifications(Shell& shell, std::optional<std::filesystem::path> program);
  AgentNotifications(const AgentNotifications&) = delete;
  AgentNotifications& operator=(const AgentNotifications&) = delete;
  ~AgentNotifications();

  // Hands over the desktop's notification service and sets the ready flag.
  // Called once, on the UI thread (the service reports there).
  void attach(std::unique_ptr<platform::DesktopNotifier> notifier);
  bool ready() const { return ready_.load(); }

  // What the page is told about permission. May block for the service's
  // answer: call it off the UI thread.
  PermissionState permission();

  // Shows the notification for `chat_id` (already checked), in place of an
  // earlier one for the same chat. Blocks for the service: call it off the
  // UI thread. True when the service took it.
  bool show(const std::string& chat_id);

  // The service reported that a notification was activated (UI thread).
  void activated(const platform::NotificationHandle& sender);
  // The service reported that a notification went away.
  void closed(const platform::NotificationHandle& sender);
  // A window of the application took the focus: the user is back, so every
  // notification still on screen is withdrawn (UI thread).
  void window_focused();

 private:
  struct Shown {
    platform::NotificationHandle handle;
    std::string chat_id;
  };

  Shell& shell_;
  const std::optional<std::filesystem::path> program_;
  std::atomic<bool> ready_ = false;
  // Written once by attach() before ready_ is set; read only after.
  std::unique_ptr<platform::DesktopNotifier> notifier_;
  std::mutex mutex_;         // guards shown_
  std::deque<Shown> shown_;  // oldest first
};

// Makes the connection to the desktop's notification service.
using DesktopNotifierFactory = std::function<Result<std::unique_ptr<platform::DesktopNotifier>>(
    platform::DesktopNotifierOptions)>;

struct AgentNotificationOptions {
  std::string application_name;  // as notifications show it
  std::string desktop_id;        // the desktop entry's name without ".desktop"
  // The desktop's service when empty; tests put in their own.
  DesktopNotifierFactory make_notifier;
  // The running program's path; the system's answer when empty.
  std::optional<std::filesystem::path> program;
};

// The start-up step, on the UI thread: registers AgentNotifications,
// connects it to the desktop's notification service and has activations and
// focus changes reported to it. When no service can be reached it logs
// "Agent input notifications unavailable: {}" and the ready flag stays
// false, so every permission answer is "unavailable". Returns the object.
std::shared_ptr<AgentNotifications> start_agent_notifications(AppContext& app,
                                                              AgentNotificationOptions options);

}  // namespace quillon
