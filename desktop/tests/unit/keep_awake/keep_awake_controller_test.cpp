/*
 * Runs the controller with its real worker thread, while the power inhibitor is scripted and time
 * moves only when a test advances the clock. A test sends activity or setting messages, waits
 * until the script has recorded the expected number of events and then compares the whole list.
 * That wait is needed because the worker handles messages on its own thread. Successful shutdown
 * and destruction are the exceptions: both wait for the worker, so their results can be checked at
 * once.
 */
#include "keep_awake/keep_awake_controller.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/activity_guard.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "scripted_power.hpp"

namespace quillon {
namespace {

using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux keeps one folder here for each thread, with its name in `comm`. Names are cut to 15
  // characters there; keep-awake has 10 and is shown whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

class KeepAwakeWorkerThread : public ::testing::Test {
 protected:
  std::unique_ptr<KeepAwakeController> start(bool enabled = true) {
    // Script and clock are shared with the fixture, so they can be steered while the worker uses
    // them and read after it has ended.
    return std::make_unique<KeepAwakeController>(KeepAwakeOptions{
        .enabled = enabled,
        .power = std::make_unique<testing::ScriptedPowerInhibitor>(script_),
        .clock = clock_,
    });
  }

  testing::LogCapture log_{log::kKeepAwake};
  std::shared_ptr<testing::PowerScript> script_ = std::make_shared<testing::PowerScript>();
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
};

TEST_F(KeepAwakeWorkerThread, HoldsWhileActivityRunsAndReleasesWhenTheGracePeriodEnds) {
  auto controller = start();
  EXPECT_TRUE(controller->worker_started());

  controller->activity_started();
  ASSERT_TRUE(script_->wait_for_events(1));
  // Checked after the first event, when the worker is known to be running.
  EXPECT_THAT(thread_names(), Contains("keep-awake"));
  controller->activity_ended();
  // The worker sleeps until the grace period ends; the clock jumps there.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + seconds(300)));
  // Moving the clock is right only after the wait above: it shows that the worker has handled the
  // end of activity and set its deadline 300 seconds ahead.
  clock_->advance(seconds(300));
  ASSERT_TRUE(script_->wait_for_events(2));
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));

  EXPECT_TRUE(controller->shutdown());
  EXPECT_THAT(log_.lines(),
              ElementsAre("info: Desktop keep-awake acquired for Agent activity",
                          "info: Desktop keep-awake released after Agent activity ended"));
}

// A streamed command's activity guard, wired to the controller as the
// application wires it.
TEST_F(KeepAwakeWorkerThread, AnActivityGuardKeepsAwakeUntilItGoes) {
  // Shared ownership lets both callbacks hold the controller for as long as the guard may call
  // them.
  std::shared_ptr<KeepAwakeController> controller = start();
  {
    // Creating the guard runs the first callback and leaving the block runs the second.
    ActivityGuard running([controller] { controller->activity_started(); },
                          [controller] { controller->activity_ended(); });
    ASSERT_TRUE(script_->wait_for_events(1));
    ActivityGuard absent({}, {});  // no controller: nothing to tell
  }
  ASSERT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + seconds(300)))
      << "its end starts the grace period";
  clock_->advance(seconds(300));
  ASSERT_TRUE(script_->wait_for_events(2));
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
}

TEST_F(KeepAwakeWorkerThread, RetriesARefusalWhenItsTimeComes) {
  // The first try is refused at once, the second 5 seconds later, and the third succeeds after 10
  // more, at 15 seconds. The pause grows after the second refusal.
  script_->refuse_next(2);
  auto controller = start();
  controller->activity_started();
  ASSERT_TRUE(script_->wait_for_events(1));
  clock_->advance(seconds(5));
  ASSERT_TRUE(script_->wait_for_events(2));
  clock_->advance(seconds(10));
  ASSERT_TRUE(script_->wait_for_events(3));
  EXPECT_THAT(script_->events(), ElementsAre("refused", "refused", "acquire"));
}

TEST_F(KeepAwakeWorkerThread, ShutdownWhileHeldReleasesBeforeItIsAcknowledged) {
  auto controller = start();
  // A touch is enough to acquire, without a started activity.
  controller->activity_touched();
  ASSERT_TRUE(script_->wait_for_events(1));

  EXPECT_TRUE(controller->shutdown());
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  EXPECT_EQ(log_.lines().back(), "info: Desktop keep-awake released at exit");
  EXPECT_TRUE(script_->destroyed()) << "the worker has ended";

  // Messages after exit are dropped without complaint.
  controller->activity_started();
  controller->set_enabled(false);
  EXPECT_FALSE(controller->enabled());
  // False this time, as no worker is left to acknowledge a second shutdown.
  EXPECT_FALSE(controller->shutdown());
}

TEST_F(KeepAwakeWorkerThread, ShutdownGivesUpOnAWorkerThatDoesNotAnswer) {
  // Holds the worker inside its acquire call, where it cannot read further messages.
  script_->block_acquire(true);
  auto controller = start();
  controller->activity_started();
  ASSERT_TRUE(script_->wait_until_blocked_in_acquire());

  EXPECT_FALSE(controller->shutdown()) << "no acknowledgement within one second";

  // Once its call returns, the worker still handles the Shutdown: it
  // releases what it got and ends on its own.
  script_->block_acquire(false);
  ASSERT_TRUE(script_->wait_until_destroyed());
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  controller.reset();  // nothing left to join
}

TEST_F(KeepAwakeWorkerThread, ReleasesAndEndsWhenTheLastSenderGoes) {
  auto controller = start();
  controller->activity_started();
  ASSERT_TRUE(script_->wait_for_events(1));
  // The checks below follow without a wait, so the destructor must return only after the worker
  // has released and ended.
  controller.reset();
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  EXPECT_TRUE(script_->destroyed());
  EXPECT_EQ(log_.lines().back(), "info: Desktop keep-awake released at exit");
}

TEST_F(KeepAwakeWorkerThread, TheSavedSettingIsAppliedBeforeAnyActivity) {
  auto controller = start(/*enabled=*/false);
  EXPECT_FALSE(controller->enabled());
  controller->activity_touched();
  // The clock has not moved since the touch, so its grace period is still open and turning on
  // acquires without new activity.
  controller->set_enabled(true);
  ASSERT_TRUE(script_->wait_for_events(1)) << "turned on within the grace period";
  // Turning off releases at once; the clock is not advanced, so no grace period applies.
  controller->set_enabled(false);
  ASSERT_TRUE(script_->wait_for_events(2));
  EXPECT_TRUE(controller->shutdown());
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  // Nothing was held at shutdown, so it adds no release line and this stays the last one.
  EXPECT_EQ(log_.lines().back(), "info: Desktop keep-awake released because it was turned off");
}

TEST_F(KeepAwakeWorkerThread, AWorkerThatCannotStartLeavesAControllerWhoseMessagesAreLost) {
  auto controller = std::make_unique<KeepAwakeController>(KeepAwakeOptions{
      .enabled = false,
      .power = std::make_unique<testing::ScriptedPowerInhibitor>(script_),
      .clock = clock_,
      .start_thread = [](std::function<void()>) -> std::thread {
        // The same error that std::thread reports when the system cannot create another thread.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      },
  });
  EXPECT_FALSE(controller->worker_started());
  EXPECT_TRUE(script_->destroyed()) << "the worker's parts went with the failed start";
  EXPECT_FALSE(controller->enabled()) << "the setting itself still works";
  controller->set_enabled(true);
  controller->activity_started();
  EXPECT_TRUE(controller->enabled());
  EXPECT_FALSE(controller->shutdown()) << "nothing to wait for";
  EXPECT_THAT(script_->events(), IsEmpty());
  // The failed start is the only thing logged; the lost messages and the failed shutdown add no
  // lines.
  EXPECT_THAT(log_.lines(),
              ElementsAre("warning: Desktop keep-awake unavailable (thread_spawn_failed)"));
}

}  // namespace
}  // namespace quillon
