#pragma once

// D-Bus pieces shared by the Linux platform code that talks to desktop and
// system services (power inhibitors, the service manager).

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace quillon::platform::dbus {

// The error's text, freeing the error.
std::string take_message(GError* error);

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A private bus connection, closed when dropped. Private rather than the
// process's shared connection: a shared connection ends the whole process
// when its bus goes away, and closing ours is how services learn that what
// we asked of them is over.
struct ConnectionClose {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

// The session bus address, only when a session bus really exists: the one
// DBUS_SESSION_BUS_ADDRESS names unless it says "disabled:", else the
// socket at $XDG_RUNTIME_DIR/bus (where GLib looks too). Asking
// GLib without one would start a bus daemon of our own (autolaunch) that
// outlives the program.
std::optional<std::string> session_bus_address();

// Opens a private connection to the bus at `address`, in the calling
// thread's default main context.
Result<Connection> connect(const std::string& address);

}  // namespace quillon::platform::dbus
