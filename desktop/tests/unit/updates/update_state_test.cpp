#include "updates/update_state.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(UpdateState, ActiveWorkBlocksInstallationUntilItsGuardIsDropped) {
  DesktopUpdateState state;
  {
    auto guard = state.take_activity_guard();
    ASSERT_TRUE(guard);
    EXPECT_EQ(state.try_begin_install().error(), kActiveWorkBlocksUpdate);
    // Moving a guard keeps exactly one unit of activity.
    UpdateActivityGuard moved = std::move(*guard);
    EXPECT_EQ(state.active_operations(), 1u);
  }
  EXPECT_EQ(state.active_operations(), 0u);
  EXPECT_TRUE(state.try_begin_install());
}

TEST(UpdateState, InstallationRefusesNewWorkUntilTheAttemptEnds) {
  DesktopUpdateState state;
  ASSERT_TRUE(state.try_begin_install());
  EXPECT_EQ(state.take_activity_guard().error(), kInstallingUpdate);
  EXPECT_EQ(state.try_begin_install().error(), kUpdateAlreadyInstalling);
  state.end_install_attempt();
  EXPECT_TRUE(state.take_activity_guard());
}

TEST(UpdateState, UnconfirmedStopBlocksInstallationForGoodButNotWork) {
  DesktopUpdateState state;
  state.mark_stop_unconfirmed();
  EXPECT_EQ(state.try_begin_install().error(), kStopUnconfirmedBlocksUpdate);
  auto guard = state.take_activity_guard();
  EXPECT_TRUE(guard);
  // An install already begun reports that first.
  DesktopUpdateState installing;
  ASSERT_TRUE(installing.try_begin_install());
  installing.mark_stop_unconfirmed();
  EXPECT_EQ(installing.try_begin_install().error(), kUpdateAlreadyInstalling);
}

TEST(UpdateState, MoveAssignmentReleasesTheGuardItReplaces) {
  DesktopUpdateState state;
  auto first = state.take_activity_guard().value();
  auto second = state.take_activity_guard().value();
  EXPECT_EQ(state.active_operations(), 2u);
  first = std::move(second);
  EXPECT_EQ(state.active_operations(), 1u);
}

// Work starting on many threads races the installer's gate. Whatever the
// interleaving, a guard and an install never hold at the same time: every
// guard taken while installing is refused, and the gate refuses while any
// guard lives.
TEST(UpdateState, GateAndGuardsNeverOverlapUnderConcurrency) {
  DesktopUpdateState state;
  std::atomic<bool> overlap{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto guard = state.take_activity_guard();
        (void)guard;
      }
    });
  }
  std::thread installer([&] {
    while (!stop.load()) {
      if (state.try_begin_install()) {
        // While installing, no new guard may be handed out.
        if (state.active_operations() != 0)
          overlap = true;
        state.end_install_attempt();
      }
    }
  });
  for (auto& worker : workers)
    worker.join();
  stop = true;
  installer.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(state.active_operations(), 0u);
  EXPECT_TRUE(state.try_begin_install());
}

TEST(UpdateState, TheProcessHasOneInstance) {
  EXPECT_EQ(&desktop_update_state(), &desktop_update_state());
}

}  // namespace
}  // namespace quillon
