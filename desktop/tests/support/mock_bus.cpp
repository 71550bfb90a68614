/*
 * Connects tests to a message bus by address and runs a python3-dbusmock process for them.
 * MockService starts the process, then uses a short-lived BusClient to poll until the service's
 * name has an owner, so tests can call the mock as soon as it is constructed. Errors become
 * GoogleTest failures instead of exceptions, which is why later calls and destructors check for
 * null handles.
 */
#include "mock_bus.hpp"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace quillon::testing {

BusClient::BusClient(const std::string& address) {
  GError* error = nullptr;
  // The message-bus flag makes GIO register with the bus daemon and get a unique name, which calls
  // addressed by bus name need.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    ADD_FAILURE() << "cannot connect to " << address << ": " << error->message;
    g_clear_error(&error);
  }
}

BusClient::~BusClient() {
  if (connection_ == nullptr)
    return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

Variant BusClient::call(const char* destination, const char* path, const char* interface,
                        const char* method, GVariant* parameters) {
  if (connection_ == nullptr)
    return nullptr;
  GError* error = nullptr;
  // The null reply type accepts any result signature; the call gives up after 30,000 ms.
  Variant reply(g_dbus_connection_call_sync(connection_, destination, path, interface, method,
                                            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000,
                                            nullptr, &error));
  if (!reply) {
    ADD_FAILURE() << method << " failed: " << error->message;
    g_clear_error(&error);
  }
  return reply;
}

bool BusClient::name_has_owner(const char* name) {
  Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name));
  // "(b)" writes a gboolean, which is int-sized, so a C++ bool would be too small. A failed call
  // leaves it FALSE.
  gboolean owned = FALSE;
  if (reply)
    g_variant_get(reply.get(), "(b)", &owned);
  return owned == TRUE;
}

bool BusClient::wait_for_name(const char* name) {
  // 1500 attempts with 20 ms pauses give about 30 seconds.
  for (int attempt = 0; attempt < 1500; ++attempt) {
    if (name_has_owner(name))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

MockService::MockService(const std::vector<std::string>& arguments, const char* bus_name,
                         const std::string& address) {
  // The mock's call log on standard output is dropped; the tests ask the
  // mock for its calls instead.
  std::vector<const char*> argv = {"/usr/bin/python3", "-m", "dbusmock"};
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  // GIO reads the array up to this null pointer.
  argv.push_back(nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
  if (process_ == nullptr) {
    ADD_FAILURE() << "cannot start dbusmock: " << error->message;
    g_clear_error(&error);
    return;
  }
  BusClient bus(address);
  EXPECT_TRUE(bus.wait_for_name(bus_name)) << bus_name << " never appeared";
}

MockService::~MockService() {
  if (process_ == nullptr)
    return;
  g_subprocess_send_signal(process_, SIGTERM);
  // Waiting for the exit keeps this mock from overlapping with the next test's.
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

}  // namespace quillon::testing
