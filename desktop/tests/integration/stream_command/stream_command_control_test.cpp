// Streamed commands whose child could not be put under stop control, and
// stops that could not be confirmed, with the scripted backend: results that
// a real Linux machine never gives.

#include <gtest/gtest.h>

#include "scripted_process_job.hpp"
#include "stream_command_harness.hpp"

namespace quillon::testing {
namespace {

using nlohmann::json;
using process_job::SpawnKind;

// Both ways of losing stop control are expected to give this exact text, so the page cannot tell
// them apart. It shares the "Failed to spawn: " prefix with an ordinary spawn failure.
constexpr const char* kOutsideControl =
    "Failed to spawn: Desktop could not start the command under its stop control";

// Scripts a spawn that returns a child outside stop control. `resumed` is what decides the outcome
// in the tests below: false means the child never got to run, true means it may already have done
// something.
ScriptedSpawn outside_control(SpawnKind kind, bool resumed) {
  ScriptedSpawn spawn;
  spawn.kind = kind;
  spawn.resumed = resumed;
  spawn.leader.exits_after = std::nullopt;  // runs until it is terminated
  return spawn;
}

// A child that never ran can have left nothing behind, so the failure stays with this one command:
// the call fails, and the session is neither fenced nor kept from installing an update.
TEST(StreamCommandControl, ChildStoppedWithoutHarmLeavesTheSessionUsable) {
  for (SpawnKind kind : {SpawnKind::not_controlled, SpawnKind::not_assigned}) {
    ScriptedBackend backend;
    backend.push(outside_control(kind, false));
    StreamHarness harness(&backend);
    EXPECT_EQ(harness.run(command("true")).error(), kOutsideControl);
    // The failure travels only as the call's error. The channel stays empty, so a page waiting for
    // an exit or error event would get none.
    EXPECT_TRUE(harness.events().empty());
    EXPECT_FALSE(harness.lifecycle->fence());
    EXPECT_EQ(harness.lifecycle->running(), 0u);
    EXPECT_TRUE(harness.update_state.try_begin_install());
    ASSERT_EQ(backend.spawns().size(), 1u);
    // The child was stopped: through its job when it had one, else directly.
    const auto spawns = backend.spawns();
    const auto& spawned = spawns[0];
    // Which counter moves depends on whether the spawn came with a job, so the two are added. The
    // bound is "at least one" because terminating twice does no harm.
    EXPECT_GE(spawned.leader->terminate_calls.load() +
                  (spawned.job ? spawned.job->terminate_calls.load() : 0),
              1);
  }
}

// Differs from the `not_controlled` case above only in `resumed` being true. That alone turns a
// plain spawn failure into a fence that blocks later commands and the update install.
TEST(StreamCommandControl, ChildThatMayHaveRunFencesTheSession) {
  ScriptedBackend backend;
  backend.push(outside_control(SpawnKind::not_controlled, true));
  StreamHarness harness(&backend);
  auto refused = harness.run(command("true"));
  EXPECT_EQ(refused.error(), kSessionBlockedText);
  ASSERT_TRUE(harness.lifecycle->fence());
  EXPECT_EQ(harness.lifecycle->fence()->origin, FenceOrigin::owner_process_error);
  EXPECT_FALSE(harness.update_state.try_begin_install());

  // Every later command is refused; the switch shapes the refusal.
  auto as_object = harness.start(command("true"), 1, {{"includeStreamFenceOrigin", true}});
  EXPECT_EQ(
      harness.finish(as_object).error().dump(),
      json({{"message", kSessionBlockedText}, {"streamFence", {{"origin", "owner_process_error"}}}})
          .dump());
  // The switch counts only as a JSON boolean. The string "true" leaves it off, and the refusal
  // stays a plain string instead of an object.
  auto as_string = harness.start(command("true"), 1, {{"includeStreamFenceOrigin", "true"}});
  EXPECT_EQ(harness.finish(as_string).error(), kSessionBlockedText);
  // Still the single spawn of the first command: the fence refuses the later two before they reach
  // the backend.
  EXPECT_EQ(backend.spawns().size(), 1u);
}

// The leader ignores termination and its output stays open, so the stop can never be confirmed.
// The time limit must still end the call, and the fence must keep why the wait failed and what the
// last probe of the leader saw.
TEST(StreamCommandControl, UnconfirmedTimeoutRecordsFailureAndLeaderState) {
  ScriptedBackend backend;
  ScriptedSpawn spawn;
  spawn.leader.exits_after = std::nullopt;
  spawn.leader.exits_on_terminate = false;  // its handle never signals
  spawn.leader.probe = process_job::LeaderState::unsignaled;
  spawn.close_output = false;
  backend.push(std::move(spawn));
  StreamHarness harness(&backend);
  EXPECT_EQ(harness.run(command("sleep 100", {{"timeout", 50}})), json(nullptr));
  EXPECT_EQ(harness.events().back(),
            json::parse(R"({"type":"error","message":"Command timed out after 50ms"})"));
  const auto fence = harness.lifecycle->fence();
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->origin, FenceOrigin::owner_timeout);
  EXPECT_EQ(fence->failure, process_job::StopCleanupFailure::leader_wait_timed_out);
  EXPECT_EQ(fence->leader_state, process_job::LeaderState::unsignaled);

  // All four switches are on, but the expected refusal has members for three: the cancel-wait
  // switch adds nothing when the fence comes from a timeout.
  auto refused = harness.start(command("true"), 2,
                               {{"includeStreamFenceOrigin", true},
                                {"includeStreamFenceCleanup", true},
                                {"includeStreamFenceWindowsLeaderWait", true},
                                {"includeStreamFenceCancelWaitOwnerPhase", true}});
  EXPECT_EQ(harness.finish(refused).error().dump(),
            json({{"message", kSessionBlockedText},
                  {"streamFence", {{"origin", "owner_timeout"}}},
                  {"streamFenceCleanup", {{"failure", "leader_wait_timed_out"}}},
                  {"streamFenceWindowsLeaderWait", {{"state", "unsignaled"}}}})
                .dump());
}

}  // namespace
}  // namespace quillon::testing
