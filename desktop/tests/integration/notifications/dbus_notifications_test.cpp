// Agent input notifications against a real notification service:
// python3-dbusmock's notification daemon on the private bus of this test run
// (started by dbus-run-session). Settings come from a key file of the test's
// own, so the desktop's per-application switch can be turned off for one
// desktop id.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mock_bus.hpp"
#include "notifications/agent_notifications.hpp"
#include "platform/desktop_notifier.hpp"
#include "shell/headless_shell.hpp"

namespace quillon {
namespace {

using platform::NotificationSetting;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
// The interface on which the mock itself is controlled. Tests use it to read the recorded calls
// and to have signals sent.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kDesktopId = "com.quillon.desktop";

// GSettings picks its backend once per process: a key file under a folder of
// this test, in which one application has its notifications switched off.
class KeyfileSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quillon-notify-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The keyfile backend looks for glib-2.0/settings/keyfile below XDG_CONFIG_HOME, which is why
    // the folders have these names.
    std::filesystem::create_directories(folder_ / "glib-2.0" / "settings");
    std::ofstream(folder_ / "glib-2.0" / "settings" / "keyfile")
        << "[org/gnome/desktop/notifications/application/com-quillon-switched-off]\n"
           "enable=false\n";
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 private:
  std::filesystem::path folder_;
};
// Registered while globals are initialised, so the variables are set before the first test can
// touch GSettings. GoogleTest takes ownership and deletes the object.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new KeyfileSettings);

// One Notify call as the mock recorded it.
struct NotifyCall {
  std::string app_name;
  // The id of the notification to replace, or 0 for a new one.
  std::uint32_t replaces = 0;
  std::string icon;
  std::string summary;
  std::string body;
  // Keys and labels in turn, so one action takes two entries.
  std::vector<std::string> actions;
  // Taken from the hints; stays empty when the call carried no such hint.
  std::string desktop_entry;
};

class DbusNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A fatal failure in SetUp skips the test body, so no test goes on without a bus.
    ASSERT_NE(session, nullptr) << "run this test inside dbus-run-session";
    bus_address_ = session;
  }

  // Runs the mock from its ready-made template. A test that needs the service holds the returned
  // pointer in a variable until its end.
  std::unique_ptr<testing::MockService> start_daemon() {
    return std::make_unique<testing::MockService>(
        std::vector<std::string>{"--template", "notification_daemon"}, kService, bus_address_);
  }

  std::shared_ptr<AgentNotifications> start(const char* desktop_id = kDesktopId) {
    return start_agent_notifications(app_, {.application_name = "Quillon",
                                            .desktop_id = desktop_id,
                                            .program = "/opt/quillon/bin/quillon-desktop"});
  }

  // Asks the mock for its record over a connection of its own and unpacks the Notify calls in the
  // order received. Without a reply the list is empty, so a test should check the size before it
  // indexes.
  std::vector<NotifyCall> notify_calls() {
    testing::BusClient bus(bus_address_);
    testing::Variant reply = bus.call(kService, kServicePath, kMock, "GetCalls", nullptr);
    std::vector<NotifyCall> calls;
    if (!reply)
      return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(tsav))", &iter);
    guint64 time = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    // The loop call releases args from the round before, so continue is fine here, but leaving
    // early with break would leak it. The method name is borrowed and must not be freed.
    while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
      if (std::string_view(method) != "Notify")
        continue;
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while ((value = g_variant_iter_next_value(args)) != nullptr) {
        // The mock wraps each argument in a variant. The inner value has its own reference, so the
        // wrapper can go at once; the inner ones are released after the last use below.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        values.push_back(inner);
      }
      NotifyCall call;
      // The indexes follow the argument order of Notify: application name, replaced id, icon,
      // summary, body, actions, hints.
      call.app_name = g_variant_get_string(values[0], nullptr);
      call.replaces = g_variant_get_uint32(values[1]);
      call.icon = g_variant_get_string(values[2], nullptr);
      call.summary = g_variant_get_string(values[3], nullptr);
      call.body = g_variant_get_string(values[4], nullptr);
      const gchar** actions = g_variant_get_strv(values[5], nullptr);
      for (const gchar** a = actions; *a != nullptr; ++a)
        call.actions.emplace_back(*a);
      // g_variant_get_strv allocates only the array and borrows the strings, so g_free is enough
      // once they have been copied.
      g_free(actions);
      const gchar* entry = nullptr;
      if (g_variant_lookup(values[6], "desktop-entry", "&s", &entry))
        call.desktop_entry = entry;
      // Strings read above point into these values, so this has to come after they are copied into
      // the call.
      for (GVariant* v : values)
        g_variant_unref(v);
      calls.push_back(std::move(call));
    }
    // g_variant_get allocated this iterator, and the loop does not free it when it ends.
    g_variant_iter_free(iter);
    return calls;
  }

  // Has the mock send a signal of the notification interface.
  void emit(const char* name, const char* signature, GVariant* arguments) {
    testing::BusClient bus(bus_address_);
    // "@av" passes on a finished array as it is. The signature beside it tells the mock which
    // types the signal has to carry.
    bus.call(kService, kServicePath, kMock, "EmitSignal",
             g_variant_new("(sss@av)", kService, name, signature, arguments));
  }

  // Builds the two arguments of ActionInvoked, the id and the action key, each wrapped in a
  // variant because the mock takes a list of variants.
  static GVariant* action_invoked(std::uint32_t id, const char* action) {
    GVariant* items[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                         g_variant_new_variant(g_variant_new_string(action))};
    return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2);
  }

  // Runs this thread's main context (where the service's signals arrive)
  // until `done` or two seconds have passed.
  template <typename Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running anything.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // FALSE keeps the iteration from blocking when no event is there; otherwise a missing signal
      // would hold the loop past its deadline.
      g_main_context_iteration(nullptr, FALSE);
      // Work posted to the shell also runs on this thread, so it has to be drained along with the
      // bus events.
      shell_.run_pending();
    }
    return true;
  }
  // Runs the main context a little, for signals that must have no effect.
  void pump_briefly() {
    // The start time is captured once, when the lambda is made. 300 milliseconds lie well within
    // the two-second limit, so the result needs no check.
    pump_until([start = std::chrono::steady_clock::now()] {
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    });
  }

  std::string bus_address_;
  HeadlessShell shell_;
  ManagedState state_;
  Runtime runtime_{1, 1};
  // Takes the shell, state and runtime declared above, so it must come after them.
  AppContext app_{shell_, state_, runtime_};
};

TEST_F(DbusNotifications, WithoutAServiceNothingIsGranted) {
  auto notifications = start();
  // Ready and permission are separate answers: a reachable bus is enough for the first, while the
  // second needs the service as well.
  ASSERT_TRUE(notifications->ready()) << "the bus itself is there";
  EXPECT_EQ(permission_state_name(notifications->permission()), "unavailable");
  EXPECT_FALSE(notifications->show("chat-1"));
}

TEST_F(DbusNotifications, PermissionFollowsTheServiceAndTheApplicationsSwitch) {
  auto daemon = start_daemon();
  EXPECT_EQ(permission_state_name(start()->permission()), "granted");
  // A state and context of its own keep this instance apart from the one started on app_.
  ManagedState other_state;
  AppContext other{shell_, other_state, runtime_};
  // The settings path uses the id in lower case with dots and underscores turned into dashes:
  // com.Quillon.Switched_Off becomes com-quillon-switched-off, the group in the key file.
  auto switched_off =
      start_agent_notifications(other, {.application_name = "Quillon",
                                        .desktop_id = "com.Quillon.Switched_Off",
                                        .program = "/opt/quillon/bin/quillon-desktop"});
  EXPECT_EQ(permission_state_name(switched_off->permission()), "denied");
}

TEST_F(DbusNotifications, ShowsWithOurIdentityAndReplacesPerChat) {
  auto daemon = start_daemon();
  auto notifications = start();
  ASSERT_TRUE(notifications->show("chat-1"));
  ASSERT_TRUE(notifications->show("chat-2"));
  // The same chat again: this call has to replace the first notification instead of adding a
  // third.
  ASSERT_TRUE(notifications->show("chat-1"));
  const auto calls = notify_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].app_name, "Quillon");
  EXPECT_EQ(calls[0].summary, "Quillon needs your input");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].desktop_entry, kDesktopId);
  EXPECT_EQ(calls[0].icon, kDesktopId) << "no installed icon beside this program";
  // One action, as key and label: "default" is the key that comes back in ActionInvoked.
  EXPECT_THAT(calls[0].actions, ElementsAre("default", "Open"));
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[1].replaces, 0u);
  EXPECT_EQ(calls[2].replaces, 1u) << "chat-1's first notification had id 1";
}

TEST_F(DbusNotifications, ActivationFromTheServiceRestoresTheWindowAndTellsThePage) {
  auto daemon = start_daemon();
  auto notifications = start();
  shell_.set_url("main", "http://localhost:3000/chats");
  ASSERT_TRUE(notifications->show("chat-1"));
  ASSERT_TRUE(notifications->show("chat-2"));

  // Activations that are not of a notification we showed, or not the
  // default action, or not in the signal's form, change nothing.
  emit("ActionInvoked", "us", action_invoked(77, "default"));
  emit("ActionInvoked", "us", action_invoked(2, "other-action"));
  GVariant* wrong[] = {g_variant_new_variant(g_variant_new_string("2")),
                       g_variant_new_variant(g_variant_new_string("default"))};
  // The id is right but comes as a string, so the handler has to check the types before it reads
  // them.
  emit("ActionInvoked", "ss", g_variant_new_array(G_VARIANT_TYPE_VARIANT, wrong, 2));
  pump_briefly();
  EXPECT_THAT(shell_.window_requests, IsEmpty());
  EXPECT_THAT(shell_.events(), IsEmpty());

  emit("ActionInvoked", "us", action_invoked(2, "default"));
  // Waits for the page event and then looks at the window requests, which by then have to be
  // complete and in this order.
  ASSERT_TRUE(pump_until([&] { return !shell_.events().empty(); }));
  EXPECT_THAT(shell_.window_requests, ElementsAre("unminimize", "show", "focus"));
  EXPECT_EQ(shell_.events()[0].name, "agent-input-notification-open");
  EXPECT_EQ(shell_.events()[0].payload, nlohmann::json("chat-2"));

  // Once the service reports it closed, a late activation finds nothing.
  GVariant* closed[] = {g_variant_new_variant(g_variant_new_uint32(1)),
                        g_variant_new_variant(g_variant_new_uint32(2))};
  // Reports id 1, the notification of chat-1, as closed; the second number is the reason.
  emit("NotificationClosed", "uu", g_variant_new_array(G_VARIANT_TYPE_VARIANT, closed, 2));
  // Lets the close be handled before the activation is sent, so the order of the two is certain.
  pump_briefly();
  emit("ActionInvoked", "us", action_invoked(1, "default"));
  pump_briefly();
  // Still the one event from chat-2, so the late activation of chat-1 added nothing.
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(DbusNotifications, FocusWithdrawsTheShownNotifications) {
  auto daemon = start_daemon();
  auto notifications = start();
  ASSERT_TRUE(notifications->show("chat-1"));
  // Starting the notifications has to have set this listener; calling an empty one would throw.
  ASSERT_TRUE(shell_.focus_listener);
  // Called by hand to stand for the window gaining focus.
  shell_.focus_listener();
  testing::BusClient bus(bus_address_);
  // The close request may reach the mock a little later, so its record is asked for again until
  // the call appears or time runs out.
  ASSERT_TRUE(pump_until([&] {
    testing::Variant reply = bus.call(kService, kServicePath, kMock, "GetCalls", nullptr);
    // The whole record is printed as text and searched for the method name, which spares unpacking
    // it. No reply counts as not closed yet, and g_free accepts the null.
    gchar* text = reply ? g_variant_print(reply.get(), FALSE) : nullptr;
    const bool closed =
        text != nullptr && std::string(text).find("CloseNotification") != std::string::npos;
    g_free(text);
    return closed;
  }));
}

}  // namespace
}  // namespace quillon
