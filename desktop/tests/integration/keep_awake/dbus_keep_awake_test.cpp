// The keep-awake power request against real D-Bus services: python3-dbusmock
// stands in for systemd-logind and the desktop portal on the private bus of
// this test run (started by dbus-run-session), which also serves as the
// system bus.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keep_awake/keep_awake_controller.hpp"
#include "mock_bus.hpp"
#include "platform/power_inhibitor.hpp"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The mock portal's Inhibit returns this same path as text in the preference test, and its Close
// method is added here, so the two must stay equal.
constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/1_1/quillon";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

class DbusKeepAwake : public ::testing::Test {
 protected:
  // Sets the system bus address again before every test, which also undoes the change made by the
  // test that points it at a missing socket.
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "run this test inside dbus-run-session";
    bus_address_ = session;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  }

  std::unique_ptr<testing::MockService> start_logind() {
    return std::make_unique<testing::MockService>(std::vector<std::string>{"--template", "logind"},
                                                  kLogind, bus_address_);
  }

  // A portal whose Inhibit runs `inhibit_code` (dbusmock method code).
  std::unique_ptr<testing::MockService> start_portal(const char* inhibit_code) {
    auto portal = std::make_unique<testing::MockService>(
        std::vector<std::string>{kPortal, kPortalPath, "org.freedesktop.portal.Inhibit"}, kPortal,
        bus_address_);
    testing::BusClient bus(bus_address_);
    // The two signatures are those of the arguments and the result: a string, an unsigned number
    // and a dictionary of options go in, and an object path comes out.
    bus.call(kPortal, kPortalPath, kMock, "AddMethod",
             g_variant_new("(sssss)", "", "Inhibit", "sua{sv}", "o", inhibit_code));
    // g_variant_new consumes both builders when it reads them, so they need no clearing
    // afterwards.
    GVariantBuilder no_properties;
    g_variant_builder_init(&no_properties, G_VARIANT_TYPE("a{sv}"));
    GVariantBuilder methods;
    g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
    // Close takes nothing, returns nothing and runs no code; the mock only has to record that it
    // was called.
    g_variant_builder_add(&methods, "(ssss)", "Close", "", "", "");
    bus.call(kPortal, kPortalPath, kMock, "AddObject",
             g_variant_new("(ssa{sv}a(ssss))", kRequestPath, "org.freedesktop.portal.Request",
                           &no_properties, &methods));
    return portal;
  }

  // Opens a new connection for each query, and gives an empty list when the call gets no reply.
  std::vector<Inhibitor> logind_inhibitors() {
    testing::BusClient bus(bus_address_);
    std::vector<Inhibitor> found;
    auto reply = bus.call(kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          "ListInhibitors", nullptr);
    if (!reply)
      return found;
    GVariantIter* iter = nullptr;
    // The iterator is allocated here and has to be freed by the caller after the loop.
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    // The & in the format lends pointers into the reply instead of copying, so the strings are
    // copied into the tuple straight away. The user and process numbers are read because the
    // format needs them, then dropped, which lets a whole entry be compared with a constant.
    while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      found.emplace_back(what, who, why, mode);
    }
    g_variant_iter_free(iter);
    return found;
  }

  // Waits (generously) until logind lists `count` inhibitors.
  bool eventually_inhibitors(std::size_t count) {
    // Up to 1500 pauses of 20 ms make about 30 seconds, plus the time of the queries. Polling
    // returns as soon as the count fits, so the long limit costs time only when a test fails.
    for (int attempt = 0; attempt < 1500; ++attempt) {
      if (logind_inhibitors().size() == count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The argument lists of the calls of `method` on a mock object, printed.
  std::vector<std::string> mock_calls(const char* path, const char* method) {
    testing::BusClient bus(bus_address_);
    std::vector<std::string> calls;
    auto reply = bus.call(kPortal, path, kMock, "GetMethodCalls", g_variant_new("(s)", method));
    if (!reply)
      return calls;
    // Each g_variant_get_child_value returns a new reference, so list, call and arguments are all
    // released separately.
    GVariant* list = g_variant_get_child_value(reply.get(), 0);
    for (gsize index = 0; index < g_variant_n_children(list); ++index) {
      GVariant* call = g_variant_get_child_value(list, index);
      // Child 1 of a recorded call holds its arguments.
      GVariant* arguments = g_variant_get_child_value(call, 1);
      gchar* text = g_variant_print(arguments, FALSE);
      calls.emplace_back(text);
      g_free(text);
      g_variant_unref(arguments);
      g_variant_unref(call);
    }
    g_variant_unref(list);
    return calls;
  }

  std::string bus_address_;
};

// The order is that of the logind reply: what is inhibited, who asks, why, and the mode.
const Inhibitor kOurInhibitor{"idle", "Quillon", "Agent activity", "block"};

// What the user gets: while agent activity runs the idle inhibitor is
// listed, and it goes once the grace period after the activity has passed,
// and at exit.
TEST_F(DbusKeepAwake, TheLogindInhibitorFollowsAgentActivityAndEndsAtExit) {
  auto logind = start_logind();
  // A short grace period keeps the test quick, as the release after activity_ended() waits for it.
  KeepAwakeController controller(KeepAwakeOptions{.grace_period = std::chrono::milliseconds(300)});

  controller.activity_started();
  ASSERT_TRUE(eventually_inhibitors(1));
  EXPECT_THAT(logind_inhibitors(), ElementsAre(kOurInhibitor));
  controller.activity_ended();
  ASSERT_TRUE(eventually_inhibitors(0)) << "released after the grace period";

  // No activity_started() comes before this: a touch alone is enough to take the inhibitor again
  // after it was released.
  controller.activity_touched();
  ASSERT_TRUE(eventually_inhibitors(1)) << "an approved operation acquires again";
  EXPECT_TRUE(controller.shutdown());
  ASSERT_TRUE(eventually_inhibitors(0)) << "released at exit";
}

TEST_F(DbusKeepAwake, TheDesktopPortalIsPreferredWhenItRuns) {
  // logind runs as well, so the empty inhibitor list further down shows a choice of the portal and
  // not the lack of an alternative.
  auto logind = start_logind();
  auto portal =
      start_portal("ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1_1/quillon')");
  auto power = platform::make_system_power_inhibitor();

  ASSERT_TRUE(power->acquire());
  EXPECT_THAT(mock_calls(kPortalPath, "Inhibit"),
              ElementsAre("[<''>, <uint32 4>, <{'reason': <'Agent activity'>}>]"))
      << "the suspend flag, with our reason";
  EXPECT_THAT(logind_inhibitors(), IsEmpty());
  // The second acquire succeeds without a new request, so the count of Inhibit calls stays at 1.
  ASSERT_TRUE(power->acquire()) << "already held: nothing more is asked";
  EXPECT_EQ(mock_calls(kPortalPath, "Inhibit").size(), 1u);

  power->release();
  EXPECT_EQ(mock_calls(kRequestPath, "Close").size(), 1u) << "the request handle is closed";
  // Releasing again when nothing is held sends no second Close.
  power->release();
  EXPECT_EQ(mock_calls(kRequestPath, "Close").size(), 1u);
}

TEST_F(DbusKeepAwake, APortalThatRefusesFallsBackToLogind) {
  auto logind = start_logind();
  // The portal is present and answers, but with a D-Bus error, so this covers a refusal rather
  // than a missing service.
  auto portal = start_portal(
      "raise dbus.exceptions.DBusException('not now', "
      "name='org.freedesktop.portal.Error.NotAllowed')");
  auto power = platform::make_system_power_inhibitor();

  // Success is reported although the portal refused, because the logind inhibitor was obtained
  // instead.
  ASSERT_TRUE(power->acquire());
  EXPECT_THAT(logind_inhibitors(), ElementsAre(kOurInhibitor));
  power.reset();  // dropping the request releases it
  EXPECT_TRUE(eventually_inhibitors(0));
}

// Starts neither mock. Those of other tests are held by local pointers and end with their test, so
// no service is left to answer here.
TEST_F(DbusKeepAwake, NoServiceAndNoBusAreRefusals) {
  auto power = platform::make_system_power_inhibitor();
  const Status without_logind = power->acquire();
  ASSERT_FALSE(without_logind) << "nothing owns org.freedesktop.login1 on this bus";
  EXPECT_THAT(without_logind.error(), HasSubstr("logind: "));

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillon/system_bus_socket", 1);
  // Uses the same object again, so a failed acquire must not leave it believing that it holds an
  // inhibitor, or this call would succeed.
  EXPECT_FALSE(power->acquire()) << "no system bus at all";
}

}  // namespace
}  // namespace quillon
