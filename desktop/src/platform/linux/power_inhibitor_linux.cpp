#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/linux/dbus_support_linux.hpp"
#include "platform/owned_fd.hpp"
#include "platform/power_inhibitor.hpp"

namespace quillon::platform {
namespace {

using dbus::connect;
using dbus::Connection;
using dbus::session_bus_address;
using dbus::take_message;
using dbus::Variant;

// A hung service must not hold the keep-awake worker for the bus's default
// 25 seconds; ten is ample for a local service that works at all.
constexpr int kCallTimeoutMs = 10'000;

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInhibit = "org.freedesktop.portal.Inhibit";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
// The portal's flag for "suspending the session".
constexpr guint32 kPortalInhibitSuspend = 4;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// What the request says about itself where the system lists inhibitors.
constexpr const char* kWho = "Quillon";
constexpr const char* kWhy = "Agent activity";

Result<std::string> system_bus_address() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr)
    return fail(take_message(error));
  std::string text(address);
  g_free(address);
  return text;
}

bool name_has_owner(GDBusConnection* connection, const char* name) {
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(
      connection, kBusName, kBusPath, kBusName, "NameHasOwner", g_variant_new("(s)", name),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean has_owner = FALSE;
  g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner == TRUE;
}

// The portal keeps the inhibition until the request object it returned is
// closed, or until the connection that asked goes away.
struct PortalHold {
  Connection connection;
  std::string request_path;
};

// logind keeps the inhibitor while any copy of the returned descriptor is
// open. The descriptor is close-on-exec, so commands we start never keep it.
struct LogindHold {
  OwnedFd fd;
};

Result<PortalHold> inhibit_through_portal(const std::string& address) {
  auto connection = connect(address);
  if (!connection)
    return fail(connection.error());
  if (!name_has_owner(connection->get(), kPortalName))
    return fail("no desktop portal");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kWhy));
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(
      connection->get(), kPortalName, kPortalPath, kPortalInhibit, "Inhibit",
      g_variant_new("(sua{sv})", "", kPortalInhibitSuspend, &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error));
  if (!reply)
    return fail(take_message(error));
  const gchar* request_path = nullptr;
  g_variant_get(reply.get(), "(&o)", &request_path);
  return PortalHold{std::move(*connection), request_path};
}

Result<LogindHold> inhibit_through_logind() {
  auto address = system_bus_address();
  if (!address)
    return fail(address.error());
  auto connection = connect(*address);
  if (!connection)
    return fail(connection.error());
  GError* error = nullptr;
  GUnixFDList* descriptors = nullptr;
  Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection->get(), kLogindName, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", "idle", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &descriptors, nullptr, &error));
  if (!reply) {
    if (descriptors != nullptr)
      g_object_unref(descriptors);
    return fail(take_message(error));
  }
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  if (descriptors == nullptr)
    return fail("logind returned no inhibitor descriptor");
  // A duplicate that is close-on-exec; the list closes its own copies.
  const int fd = g_unix_fd_list_get(descriptors, index, &error);
  g_object_unref(descriptors);
  if (fd < 0)
    return fail(take_message(error));
  return LogindHold{OwnedFd(fd)};
}

void release_portal(PortalHold& hold) {
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(
      hold.connection.get(), kPortalName, hold.request_path.c_str(), kPortalRequest, "Close",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error));
  // A failed Close still ends the inhibition: the portal drops every request
  // of a connection that closes, which happens when the hold goes.
  g_clear_error(&error);
}

class DbusPowerInhibitor final : public PowerInhibitor {
 public:
  DbusPowerInhibitor() = default;
  DbusPowerInhibitor(const DbusPowerInhibitor&) = delete;
  DbusPowerInhibitor& operator=(const DbusPowerInhibitor&) = delete;
  ~DbusPowerInhibitor() override { release(); }

  Status acquire() override {
    if (!std::holds_alternative<std::monostate>(held_))
      return {};
    std::string portal_failure = "no session bus";
    if (auto address = session_bus_address()) {
      auto portal = inhibit_through_portal(*address);
      if (portal) {
        held_ = std::move(*portal);
        return {};
      }
      portal_failure = portal.error();
    }
    // Without a working portal (no desktop session, or one that refuses)
    // logind still honours an idle inhibitor for the whole seat.
    auto logind = inhibit_through_logind();
    if (!logind)
      return fail(fmt::format("portal: {}; logind: {}", portal_failure, logind.error()));
    held_ = std::move(*logind);
    return {};
  }

  void release() override {
    if (auto* portal = std::get_if<PortalHold>(&held_))
      release_portal(*portal);
    // Replacing the hold closes logind's descriptor, which ends its inhibitor.
    held_ = std::monostate{};
  }

 private:
  std::variant<std::monostate, PortalHold, LogindHold> held_;
};

}  // namespace

std::unique_ptr<PowerInhibitor> make_system_power_inhibitor() {
  return std::make_unique<DbusPowerInhibitor>();
}

}  // namespace quillon::platform
