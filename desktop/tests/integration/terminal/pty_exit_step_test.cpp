#include <chrono>

#include <gtest/gtest.h>

#include "app/hooks.hpp"
#include "pty_harness.hpp"

namespace quillon::testing {
namespace {

// The application's exit steps stop the registered manager's sessions: the
// program is killed, the exit message sent, and the update guard released.
TEST(PtyExitStep, ApplicationExitStopsLiveSessions) {
  PtyHarness pty;
  ManagedState state;
  state.manage(pty.manager);
  AppContext app{pty.shell, state, pty.runtime};
  ApplicationHooks hooks(app);

  auto created = pty.create("exit-step", "sleep 60", 1);
  ASSERT_TRUE(created);
  const auto start = std::chrono::steady_clock::now();
  hooks.exit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(pty.manager->live_sessions(), 0u);
  EXPECT_EQ(pty.update_state.active_operations(), 0u);
  auto messages = pty.read_until_exit(1);
  ASSERT_TRUE(messages.exit);
  EXPECT_EQ(messages.exit_code(), 137);
  EXPECT_TRUE(wait_until_group_gone(created->at("pid").get<std::uint32_t>()));
}

}  // namespace
}  // namespace quillon::testing
