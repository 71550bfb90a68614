/*
 * Finds an existing session bus and opens private connections to a bus address. GLib errors become
 * plain text through take_message, which also frees them.
 */
#include "platform/linux/dbus_support_linux.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace quillon::platform::dbus {

// The text is copied before the error that owns it is freed; a null error is accepted.
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown D-Bus failure";
  g_clear_error(&error);
  return message;
}

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && address[0] != '\0') {
    // "disabled:" is how a session says it has no bus on purpose.
    if (std::string_view(address).starts_with("disabled:"))
      return std::nullopt;
    return std::string(address);
  }
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || runtime_dir[0] != '/')
    return std::nullopt;
  // With XDG_RUNTIME_DIR set to /run/user/1000 the result is "unix:path=/run/user/1000/bus", given
  // only if a socket is there.
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
    return std::nullopt;
  return "unix:path=" + socket;
}

Result<Connection> connect(const std::string& address) {
  GError* error = nullptr;
  // The message bus flag makes GLib send the Hello call that gets the connection its unique name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr)
    return fail(take_message(error));
  // Losing this bus must not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Connection(connection);
}

}  // namespace quillon::platform::dbus
