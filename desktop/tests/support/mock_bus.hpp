#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace quillon::testing {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A client connection of the test to a bus, closed when dropped.
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Calls a method and returns its reply; a failed call fails the test and
  // returns null. `parameters` is consumed when floating.
  Variant call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters);

  bool name_has_owner(const char* name);
  // Waits (generously) until the name is owned.
  bool wait_for_name(const char* name);

 private:
  GDBusConnection* connection_ = nullptr;
};

// A python3-dbusmock service started for one test and ended with it.
class MockService {
 public:
  // Runs `/usr/bin/python3 -m dbusmock <arguments>` and waits until
  // `bus_name` is owned on the bus at `address`.
  MockService(const std::vector<std::string>& arguments, const char* bus_name,
              const std::string& address);
  ~MockService();
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

 private:
  GSubprocess* process_ = nullptr;
};

}  // namespace quillon::testing
