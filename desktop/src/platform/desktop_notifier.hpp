#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace quillon::platform {

// What the desktop says about showing this application's notifications.
enum class NotificationSetting : std::uint8_t {
  // The notification service answers and nothing switches ours off.
  enabled,
  // The user switched this application's notifications off.
  disabled,
  // No service answers, or it could not be asked.
  unavailable,
};

// One notification to show: a title and a body, with the application's icon
// and identity added by the implementation. Clicking it is the activation.
struct DesktopNotification {
  std::string title;
  std::string body;
  // An earlier notification of ours that this one takes the place of (the
  // id `show` returned for it), 0 for a new one.
  std::uint32_t replaces = 0;
};

// A notification as the service knows it: the id it gave, and the service
// instance that gave it (on D-Bus, the unique name that answered). Ids are
// only unique per service instance.
struct NotificationHandle {
  std::uint32_t id = 0;
  std::string service;

  bool operator==(const NotificationHandle&) const = default;
};

// Reports from the notification service. Both run on the thread whose event
// loop the notifier was created in (the UI thread in the application).
struct DesktopNotifierEvents {
  // The user activated a notification: `sender` names who reported it, not
  // necessarily a service we asked.
  std::function<void(const NotificationHandle& sender)> activated;
  // A notification went away (dismissed, expired, withdrawn, activated).
  std::function<void(const NotificationHandle& sender)> closed;
};

// The desktop's notification service as the application uses it. show(),
// withdraw() and setting() may be called from any thread; show() and
// setting() block for at most a few seconds.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // Asks whether notifications of this application can be shown now.
  virtual NotificationSetting setting() = 0;
  // Hands a notification to the service; the error says why it refused or
  // could not be reached.
  virtual Result<NotificationHandle> show(const DesktopNotification& notification) = 0;
  // Asks the service to take a notification away; does not wait for it.
  virtual void withdraw(const NotificationHandle& notification) = 0;
};

struct DesktopNotifierOptions {
  // The application's name as the notification shows it.
  std::string application_name;
  // The application's desktop identity: the name of its desktop entry
  // without ".desktop", which also names its icon.
  std::string desktop_id;
  DesktopNotifierEvents events;
};

// The session's notification service. Connects at once and subscribes to its
// reports, which are delivered in the calling thread's default main context
// until the notifier is destroyed (in that same thread); the error says why
// no connection could be made.
Result<std::unique_ptr<DesktopNotifier>> make_system_desktop_notifier(
    DesktopNotifierOptions options);

}  // namespace quillon::platform
