#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/dbus_support_linux.hpp"
#include "scoped_env.hpp"
#include "temporary_folder.hpp"

namespace quillon::platform {
namespace {

// One rule decides whether a session bus exists, for the single-instance
// forwarding and for every D-Bus client alike: the address the session
// names unless it says "disabled:", else the socket in the runtime folder.
TEST(SessionBus, OneRuleForWhetherASessionBusExists) {
  testing::TemporaryFolder runtime{"quillon-runtime-"};
  const std::string socket_path = runtime.path() / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* session_address;
    bool runtime_socket;
    std::optional<std::string> expected;
  };
  const std::string from_runtime = "unix:path=" + socket_path;
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", false, "unix:path=/run/user/1000/bus"},
      {"disabled:", true, std::nullopt},
      {"", true, from_runtime},
      {nullptr, true, from_runtime},
      {nullptr, false, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv session(
        "DBUS_SESSION_BUS_ADDRESS",
        c.session_address ? std::optional<std::string>(c.session_address) : std::nullopt);
    testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR",
                                   c.runtime_socket ? runtime.path().c_str() : "/nonexistent");
    EXPECT_EQ(dbus::session_bus_address(), c.expected)
        << (c.session_address ? c.session_address : "(unset)");
  }
  ::close(listener);
}

}  // namespace
}  // namespace quillon::platform
