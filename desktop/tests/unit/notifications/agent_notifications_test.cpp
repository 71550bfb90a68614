/*
 * Runs the notification commands against a scripted desktop service and a headless shell, and
 * checks what is shown, withdrawn and told to the page. start() passes in a factory that keeps the
 * event callbacks in events_ and returns a ScriptedNotifier, whose Script is shared with the
 * fixture so that tests can change its answers and read its records. call() decodes a command,
 * runs its task on the runtime and does the shell's pending work until the reply arrives. Tests
 * play the desktop's part by calling events_.activated and events_.closed with a handle of id and
 * service.
 */
#include "notifications/agent_notifications.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "log_capture.hpp"
#include "notifications/notification_commands.hpp"
#include "shell/headless_shell.hpp"

namespace quillon {
namespace {

using nlohmann::json;
using platform::NotificationHandle;
using platform::NotificationSetting;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Part of each handle the scripted service returns. A handle from another sender must not match,
// even when its id does.
constexpr const char* kService = ":1.42";

// A notification service that answers as the test says and records what it
// was asked. Used from the runtime's threads and the test thread.
class ScriptedNotifier final : public platform::DesktopNotifier {
 public:
  // Kept apart from the notifier because start() gives the notifier away as a unique_ptr; the
  // shared Script is how the fixture still reaches it. Hold the mutex for every access to the
  // other fields.
  struct Script {
    std::mutex mutex;
    NotificationSetting setting = NotificationSetting::enabled;
    bool refuse = false;
    // Starts at 1 because 0 in a notification's replaces field means that it replaces nothing.
    // Tests rely on this: the first notification shown has id 1, the next new one id 2.
    std::uint32_t next_id = 1;
    int settings_asked = 0;
    std::vector<platform::DesktopNotification> shown;
    std::vector<NotificationHandle> withdrawn;
  };

  explicit ScriptedNotifier(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  NotificationSetting setting() override {
    std::lock_guard lock(script_->mutex);
    // Counted so that a test can prove a refused request never got as far as the service.
    ++script_->settings_asked;
    return script_->setting;
  }
  Result<NotificationHandle> show(const platform::DesktopNotification& notification) override {
    std::lock_guard lock(script_->mutex);
    // A refusal comes before the recording, so it leaves no entry in shown and uses up no id.
    if (script_->refuse)
      return fail("refused");
    script_->shown.push_back(notification);
    // A replacement keeps its id, as services do.
    const std::uint32_t id =
        notification.replaces != 0 ? notification.replaces : script_->next_id++;
    return NotificationHandle{.id = id, .service = kService};
  }
  void withdraw(const NotificationHandle& notification) override {
    std::lock_guard lock(script_->mutex);
    script_->withdrawn.push_back(notification);
  }

 private:
  std::shared_ptr<Script> script_;
};

class AgentNotificationsTest : public ::testing::Test {
 protected:
  // Runs start_agent_notifications with the scripted service (or a failing
  // connection), as an installed program.
  void start(bool connects = true) {
    notifications_ = start_agent_notifications(
        app_, {.application_name = "Quillon",
               .desktop_id = "com.quillon.desktop",
               .make_notifier = [this, connects](platform::DesktopNotifierOptions options)
                   -> Result<std::unique_ptr<platform::DesktopNotifier>> {
                 // Taken before the connection is decided. Tests call these callbacks directly, in
                 // place of a signal from the desktop.
                 events_ = std::move(options.events);
                 if (!connects)
                   return fail("no session bus");
                 return std::make_unique<ScriptedNotifier>(script_);
               },
               .program = "/opt/quillon/bin/quillon-desktop"});
  }

  // Calls a command as the page would, runs its task on the runtime while
  // doing the UI thread's work here, and returns the reply.
  CommandResult call(std::string name, json args, std::string label = "main",
                     std::string origin = "http://localhost:3000") {
    // The name is copied, not moved like the other arguments, because it is compared again below
    // to choose the decoder.
    CommandInvocation invocation{.name = name,
                                 .args = std::move(args),
                                 .label = std::move(label),
                                 .origin = std::move(origin),
                                 .app = &app_};
    // Any name other than the permission command is decoded as the show command, so pass only
    // these two.
    auto decode = name == "agent_notification_permission"
                      ? agent_notification_permission(invocation)
                      : show_agent_input_notification(invocation);
    // A bad page or bad arguments are refused here, while decoding, and no task is started.
    if (!decode)
      return std::unexpected(decode.error());
    std::promise<CommandResult> reply;
    std::future<CommandResult> replied = reply.get_future();
    // The completion handler runs on a runtime thread and refers to the local promise, and the
    // task comes from the local decode. Both live in this frame, so call() must not return before
    // the reply is there.
    boost::asio::co_spawn(runtime_.command_executor(), (*decode)(),
                          [&reply](std::exception_ptr failure, CommandResult result) {
                            if (failure)
                              reply.set_exception(failure);
                            else
                              reply.set_value(std::move(result));
                          });
    // Waiting in steps of a millisecond leaves room to run work that the task posts to the UI
    // thread. A plain blocking wait could hang: the task would wait for the shell, and this thread
    // for the task.
    while (replied.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      shell_.run_pending();
    // If the task threw, get() rethrows the exception here, so it fails the test that made the
    // call.
    return replied.get();
  }

  CommandResult show(const std::string& chat_id) {
    return call("show_agent_input_notification", {{"chatId", chat_id}});
  }

  // Returns a copy made under the lock, so the caller can inspect it while the runtime's threads
  // go on using the script.
  std::vector<platform::DesktopNotification> shown() {
    std::lock_guard lock(script_->mutex);
    return script_->shown;
  }
  void set_setting(NotificationSetting setting) {
    std::lock_guard lock(script_->mutex);
    script_->setting = setting;
  }
  void refuse_to_show() {
    std::lock_guard lock(script_->mutex);
    script_->refuse = true;
  }
  int settings_asked() {
    std::lock_guard lock(script_->mutex);
    return script_->settings_asked;
  }
  std::vector<NotificationHandle> withdrawn() {
    std::lock_guard lock(script_->mutex);
    return script_->withdrawn;
  }

  testing::LogCapture log_{log::kNotifications};
  std::shared_ptr<ScriptedNotifier::Script> script_ = std::make_shared<ScriptedNotifier::Script>();
  HeadlessShell shell_;
  ManagedState state_;
  Runtime runtime_{2, 1};
  // Built from the three members above, which must therefore stay declared before it: members are
  // initialised in order of declaration and destroyed in reverse.
  AppContext app_{shell_, state_, runtime_};
  platform::DesktopNotifierEvents events_;
  std::shared_ptr<AgentNotifications> notifications_;
};

TEST_F(AgentNotificationsTest, PermissionFollowsTheDesktopsSetting) {
  start();
  EXPECT_EQ(call("agent_notification_permission", {{"request", false}}), CommandResult("granted"));
  set_setting(NotificationSetting::disabled);
  EXPECT_EQ(call("agent_notification_permission", {{"request", true}}), CommandResult("denied"));
  // Not showing a notification is an ordinary reply of false. Errors are for pages and arguments
  // that are refused.
  EXPECT_EQ(show("chat-1"), CommandResult(false)) << "nothing is shown when denied";
  set_setting(NotificationSetting::unavailable);
  EXPECT_EQ(call("agent_notification_permission", {{"request", true}}),
            CommandResult("unavailable"));
  EXPECT_EQ(show("chat-1"), CommandResult(false));
  EXPECT_THAT(shown(), IsEmpty());
}

TEST_F(AgentNotificationsTest, WithoutAServiceEverythingIsUnavailable) {
  start(/*connects=*/false);
  // ElementsAre matches the whole log, so the failed connection must be reported exactly once,
  // with the factory's error as the reason.
  EXPECT_THAT(log_.lines(),
              ElementsAre("warning: Agent input notifications unavailable: no session bus"));
  EXPECT_FALSE(notifications_->ready());
  EXPECT_EQ(call("agent_notification_permission", {{"request", true}}),
            CommandResult("unavailable"));
  EXPECT_EQ(show("chat-1"), CommandResult(false));
  EXPECT_FALSE(shell_.focus_listener) << "nothing to withdraw on focus";
}

// start() is not called here, so the commands must answer even when no AgentNotifications was ever
// created.
TEST_F(AgentNotificationsTest, NotStartedAtAllIsUnavailable) {
  EXPECT_EQ(call("agent_notification_permission", {{"request", true}}),
            CommandResult("unavailable"));
  EXPECT_EQ(show("chat-1"), CommandResult(false));
}

TEST_F(AgentNotificationsTest, PagesAndArgumentsAreCheckedBeforeAnythingIsAsked) {
  start();
  const std::string unavailable = "Notifications are unavailable for this page";
  const std::string invalid = "Invalid notification request";
  struct Case {
    std::string label;
    std::string origin;
  };
  const Case untrusted[] = {
      {"other", "http://localhost:3000"},  // another web view
      {"main", "http://127.0.0.1:3000"},   // an address that is not localhost
      {"main", "https://evil.example"},    // a foreign site
      {"main", "app://localhost"},         // the start page has no web origin
      {"main", "http://localhost.evil.example"},
  };
  for (const Case& c : untrusted) {
    // The two commands refuse a page with different texts: this one names the page as the reason,
    // while the show command gives the same answer as for a bad chat id.
    EXPECT_EQ(call("agent_notification_permission", {{"request", true}}, c.label, c.origin),
              CommandResult(std::unexpected(json(unavailable))))
        << c.label << " " << c.origin;
    EXPECT_EQ(call("show_agent_input_notification", {{"chatId", "chat-1"}}, c.label, c.origin),
              CommandResult(std::unexpected(json(invalid))))
        << c.label << " " << c.origin;
  }
  // The last entry ends in U+0085, a control character that takes two bytes in UTF-8, so a check
  // for single bytes below 0x20 would miss it.
  for (const char* chat_id : {"", ".", "..", "a/b", "a?b", "a#b", "a\\b", "a\tb", "a\xC2\x85"}) {
    EXPECT_EQ(show(chat_id), CommandResult(std::unexpected(json(invalid)))) << chat_id;
  }
  // One byte over the limit. The longest id that is accepted, 256 bytes, is shown in
  // AFocusedWindowGetsNoNotification.
  EXPECT_EQ(show(std::string(257, 'c')), CommandResult(std::unexpected(json(invalid))));
  // A missing key or a wrong type gets a message naming the command and the key, not the general
  // text used for a bad chat id.
  EXPECT_EQ(call("show_agent_input_notification", json::object()),
            CommandResult(std::unexpected(
                json("command show_agent_input_notification missing required key chatId"))));
  EXPECT_EQ(call("show_agent_input_notification", {{"chatId", 7}}),
            CommandResult(std::unexpected(json(
                "invalid args `chatId` for command `show_agent_input_notification`: invalid type: "
                "integer `7`, expected a string"))));
  EXPECT_EQ(call("agent_notification_permission", json::object()),
            CommandResult(std::unexpected(
                json("command agent_notification_permission missing required key request"))));
  EXPECT_THAT(shown(), IsEmpty());
  // Zero also covers the refused permission calls: the page is checked before the desktop is asked
  // for its setting.
  EXPECT_EQ(settings_asked(), 0);
}

TEST_F(AgentNotificationsTest, AFocusedWindowGetsNoNotification) {
  start();
  shell_.focused = true;
  EXPECT_EQ(show("chat-1"), CommandResult(false));
  EXPECT_THAT(shown(), IsEmpty());
  shell_.focused = false;
  // The same command succeeds once the window has lost focus, so the focus alone caused the false
  // above. The title is fixed and the body empty: the chat id appears in neither.
  EXPECT_EQ(show(std::string(256, 'c')), CommandResult(true));
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].title, "Quillon needs your input");
  EXPECT_EQ(shown()[0].body, "");
  EXPECT_EQ(shown()[0].replaces, 0u);
}

TEST_F(AgentNotificationsTest, AChatsNextNotificationReplacesItsEarlierOne) {
  start();
  EXPECT_EQ(show("chat-1"), CommandResult(true));
  EXPECT_EQ(show("chat-2"), CommandResult(true));
  EXPECT_EQ(show("chat-1"), CommandResult(true));
  const auto notifications = shown();
  ASSERT_EQ(notifications.size(), 3u);
  EXPECT_EQ(notifications[0].replaces, 0u);
  EXPECT_EQ(notifications[1].replaces, 0u);
  // The ids given out are 1 for chat-1 and 2 for chat-2. The third call finds chat-1's earlier id
  // and passes it on as replaces, and the service keeps that id.
  EXPECT_EQ(notifications[2].replaces, 1u) << "in place of chat-1's first";
  // A replacement takes over the old id, so withdrawing that id would remove the new notification
  // as well.
  EXPECT_THAT(withdrawn(), IsEmpty());

  refuse_to_show();
  EXPECT_EQ(show("chat-3"), CommandResult(false));
  EXPECT_THAT(log_.lines(), ElementsAre("warning: Agent input notification not shown: refused"));
}

TEST_F(AgentNotificationsTest, OnlyTheNewestNotificationsAreRemembered) {
  start();
  // The bound is inclusive, so this shows one chat more than can be remembered. Every chat id is
  // new, so nothing is replaced, and the last call pushes out chat-0, whose notification has id 1.
  for (std::size_t i = 0; i <= AgentNotifications::kMaxRemembered; ++i)
    ASSERT_EQ(show("chat-" + std::to_string(i)), CommandResult(true));
  // The oldest went from the screen with the record of it.
  EXPECT_THAT(withdrawn(), ElementsAre(NotificationHandle{1, kService}));
  // With its record gone, the id no longer leads to a chat, so the page is told nothing.
  events_.activated(NotificationHandle{1, kService});
  EXPECT_THAT(shell_.events(), IsEmpty());
}

TEST_F(AgentNotificationsTest, ActivationRestoresTheWindowAndTellsATrustedPage) {
  start();
  // The page's address decides whether it may hear of the activation, so it has to be set before
  // the click.
  shell_.set_url("main", "http://localhost:3000/chats/chat-7");
  ASSERT_EQ(show("chat-7"), CommandResult(true));

  events_.activated(NotificationHandle{1, kService});
  EXPECT_THAT(shell_.window_requests, ElementsAre("unminimize", "show", "focus"));
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].name, "agent-input-notification-open");
  EXPECT_EQ(events[0].payload, json("chat-7"));

  // A foreign page in the window: the window comes back, the page hears
  // nothing.
  shell_.window_requests.clear();
  // Trust is judged at the moment of activation: the notification was shown while a trusted page
  // was loaded, and that no longer counts.
  shell_.set_url("main", "https://evil.example/");
  // The same handle works a second time, so an activation does not make the notification
  // forgotten.
  events_.activated(NotificationHandle{1, kService});
  EXPECT_THAT(shell_.window_requests, ElementsAre("unminimize", "show", "focus"));
  // Only window_requests was cleared, so the one event counted here is still the one from the
  // first activation.
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(AgentNotificationsTest, ActivationsThatAreNotOursDoNothing) {
  start();
  shell_.set_url("main", "http://localhost:3000/");
  ASSERT_EQ(show("chat-7"), CommandResult(true));
  // A handle must match in both id and service. Each of these three differs from the one shown,
  // {1, kService}, in at least one of them.
  events_.activated(NotificationHandle{2, kService});  // never shown
  events_.activated(NotificationHandle{1, ":1.99"});   // another sender, our id
  events_.activated(NotificationHandle{0, kService});
  EXPECT_THAT(shell_.window_requests, IsEmpty());
  EXPECT_THAT(shell_.events(), IsEmpty());

  // Without a main window there is nothing to restore or tell.
  shell_.main_window = false;
  // This handle is the real one, so only the missing window can explain that nothing happens.
  events_.activated(NotificationHandle{1, kService});
  EXPECT_THAT(shell_.window_requests, IsEmpty());
  EXPECT_THAT(shell_.events(), IsEmpty());
}

TEST_F(AgentNotificationsTest, FocusWithdrawsWhatIsOnScreenAndClosedOnesAreForgotten) {
  start();
  shell_.set_url("main", "http://localhost:3000/");
  ASSERT_EQ(show("chat-1"), CommandResult(true));
  ASSERT_EQ(show("chat-2"), CommandResult(true));
  ASSERT_EQ(show("chat-3"), CommandResult(true));
  // The desktop reports the third as gone, which drops its record; the focus that follows must
  // withdraw 1 and 2 only.
  events_.closed(NotificationHandle{3, kService});
  ASSERT_TRUE(shell_.focus_listener);
  shell_.focus_listener();
  EXPECT_THAT(withdrawn(),
              ElementsAre(NotificationHandle{1, kService}, NotificationHandle{2, kService}));
  // A click that crossed the withdrawal on its way finds nothing.
  events_.activated(NotificationHandle{1, kService});
  EXPECT_THAT(shell_.events(), IsEmpty());
  // The first focus also emptied the record, so a second one has nothing to withdraw and the count
  // stays at two.
  shell_.focus_listener();
  EXPECT_EQ(withdrawn().size(), 2u);
}

}  // namespace
}  // namespace quillon
