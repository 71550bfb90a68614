/*
 * Drives KeepAwakeWorkerState on the test's own thread with invented time points, so schedules of
 * hours finish at once. Activity calls and set_enabled() change what is wanted; tick(now) then
 * acquires, releases or retries and returns the time of the next needed tick, or nullopt when only
 * a new message can change something. set_enabled(false) and release_at_exit() release without
 * waiting for a tick. Results are read from the returned deadline, the PowerScript's events and
 * the captured log lines.
 */
#include "keep_awake/keep_awake_worker.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "scripted_power.hpp"

namespace quillon {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TimePoint = KeepAwakeWorkerState::TimePoint;

constexpr const char* kAcquired = "info: Desktop keep-awake acquired for Agent activity";
constexpr const char* kReleasedAfterActivity =
    "info: Desktop keep-awake released after Agent activity ended";
constexpr const char* kReleasedTurnedOff =
    "info: Desktop keep-awake released because it was turned off";
constexpr const char* kReleasedAtExit = "info: Desktop keep-awake released at exit";

std::string refusal_line(int attempt, int delay_seconds) {
  return "warning: Desktop keep-awake unavailable (execution_state_rejected); attempt " +
         std::to_string(attempt) + ", retrying in " + std::to_string(delay_seconds) + "s";
}

// GoogleTest builds a new fixture for each test, so each starts turned on, with no activity and
// nothing recorded. Members are initialised in the order declared: power_ needs script_, and
// state_ needs power_.
class KeepAwakeSchedule : public ::testing::Test {
 protected:
  testing::LogCapture log_{log::kKeepAwake};
  std::shared_ptr<testing::PowerScript> script_ = std::make_shared<testing::PowerScript>();
  testing::ScriptedPowerInhibitor power_{script_};
  KeepAwakeWorkerState state_{power_, kKeepAwakeGracePeriod};
  const TimePoint t0_ = TimePoint(hours(10));
};

// Approval at 0 s gives a deadline of 300 s; another at 200 s moves it to 200 + 300 = 500 s.
TEST_F(KeepAwakeSchedule, AnApprovedOperationKeepsAwakeForTheGracePeriodFromItsOwnTime) {
  state_.activity_touched(t0_);
  EXPECT_EQ(state_.tick(t0_), t0_ + seconds(300));
  EXPECT_TRUE(script_->held());

  // A further approval extends the period from its own time.
  state_.activity_touched(t0_ + seconds(200));
  EXPECT_EQ(state_.tick(t0_ + seconds(200)), t0_ + seconds(500));
  EXPECT_EQ(state_.tick(t0_ + seconds(499)), t0_ + seconds(500));
  EXPECT_TRUE(script_->held());

  // The end of the period no longer belongs to it: at 499 s the request is held, at exactly 500 s
  // it is released.
  EXPECT_EQ(state_.tick(t0_ + seconds(500)), std::nullopt);
  EXPECT_FALSE(script_->held());
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  EXPECT_THAT(log_.lines(), ElementsAre(kAcquired, kReleasedAfterActivity));
}

TEST_F(KeepAwakeSchedule, RunningCommandsKeepAwakeUntilGracePeriodAfterTheLastEnds) {
  state_.activity_started(t0_);
  state_.activity_started(t0_ + seconds(1));
  EXPECT_EQ(state_.tick(t0_ + seconds(1)), std::nullopt) << "nothing to wait for while running";
  EXPECT_EQ(state_.tick(t0_ + hours(5)), std::nullopt);
  EXPECT_TRUE(script_->held());

  const TimePoint first_end = t0_ + hours(6);
  // Two starts need two ends. After this one the count is 1 and the grace period does not begin
  // yet, however late the next tick comes.
  state_.activity_ended(first_end);
  EXPECT_EQ(state_.active_count(), 1u);
  EXPECT_EQ(state_.tick(first_end + hours(1)), std::nullopt);
  EXPECT_TRUE(script_->held()) << "one command still runs";

  const TimePoint last_end = t0_ + hours(8);
  state_.activity_ended(last_end);
  EXPECT_EQ(state_.tick(last_end), last_end + seconds(300)) << "not released at once";
  EXPECT_EQ(state_.tick(last_end + seconds(299)), last_end + seconds(300));
  EXPECT_TRUE(script_->held());
  EXPECT_EQ(state_.tick(last_end + seconds(300)), std::nullopt);
  EXPECT_FALSE(script_->held());

  // An end without a start leaves the count at zero instead of wrapping.
  state_.activity_ended(last_end + seconds(400));
  EXPECT_EQ(state_.active_count(), 0u);
  EXPECT_EQ(state_.tick(last_end + seconds(700)), std::nullopt);
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
}

TEST_F(KeepAwakeSchedule, TurningOffWhileHeldReleasesAtOnceAndOnlyOnce) {
  state_.activity_started(t0_);
  state_.tick(t0_);
  state_.set_enabled(false);
  EXPECT_FALSE(script_->held());
  EXPECT_EQ(state_.tick(t0_ + seconds(1)), std::nullopt);
  state_.set_enabled(false);  // the same value again changes nothing
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  EXPECT_THAT(log_.lines(), ElementsAre(kAcquired, kReleasedTurnedOff));
}

TEST_F(KeepAwakeSchedule, TurningOnWithinTheGracePeriodAcquiresAtOnce) {
  state_.set_enabled(false);
  state_.activity_touched(t0_);
  EXPECT_EQ(state_.tick(t0_), std::nullopt);
  EXPECT_THAT(script_->events(), IsEmpty()) << "the touch is remembered, nothing acquired";

  state_.set_enabled(true);
  // The period still counts from the touch at 0 s, not from turning on, so the deadline is 300 s
  // and not 400 s.
  EXPECT_EQ(state_.tick(t0_ + seconds(100)), t0_ + seconds(300));
  EXPECT_TRUE(script_->held());
}

TEST_F(KeepAwakeSchedule, TurningOnAfterTheGracePeriodAcquiresNothing) {
  state_.set_enabled(false);
  state_.activity_touched(t0_);
  state_.tick(t0_);
  state_.set_enabled(true);
  // At exactly 300 s the remembered touch has expired, so turning on finds nothing that wants the
  // request.
  EXPECT_EQ(state_.tick(t0_ + seconds(300)), std::nullopt);
  EXPECT_THAT(script_->events(), IsEmpty());
}

// Each delay counts from the refused attempt: 0 + 5 = 5, 5 + 10 = 15, 15 + 20 = 35 s.
TEST_F(KeepAwakeSchedule, RefusalsAreRetriedAfter5And10And20SecondsAndSuccessResetsTheSchedule) {
  script_->refuse_next(3);
  state_.activity_started(t0_);
  EXPECT_EQ(state_.tick(t0_), t0_ + seconds(5));
  // A message before the retry time does not bring the attempt forward.
  EXPECT_EQ(state_.tick(t0_ + seconds(4)), t0_ + seconds(5));
  EXPECT_EQ(state_.tick(t0_ + seconds(5)), t0_ + seconds(15));
  EXPECT_EQ(state_.tick(t0_ + seconds(15)), t0_ + seconds(35));
  EXPECT_EQ(state_.tick(t0_ + seconds(35)), std::nullopt);
  EXPECT_TRUE(script_->held());
  EXPECT_EQ(state_.attempts(), 0u);
  EXPECT_THAT(script_->events(), ElementsAre("refused", "refused", "refused", "acquire"));
  EXPECT_THAT(log_.lines(),
              ElementsAre(refusal_line(1, 5), refusal_line(2, 10), refusal_line(3, 20), kAcquired));

  // After the success a new refusal starts again at 5 seconds.
  state_.activity_ended(t0_ + seconds(40));
  // The grace period from 40 s ends here at 340 s. The held request must be released first, or the
  // start at 400 s would need no new acquisition that could be refused.
  state_.tick(t0_ + seconds(340));
  script_->refuse_next(1);
  state_.activity_started(t0_ + seconds(400));
  EXPECT_EQ(state_.tick(t0_ + seconds(400)), t0_ + seconds(405));
  EXPECT_EQ(log_.lines().back(), refusal_line(1, 5));
}

TEST_F(KeepAwakeSchedule, WithoutRunningCommandsTheEarlierOfGraceEndAndRetryIsTheDeadline) {
  script_->refuse_next(100);
  state_.activity_touched(t0_);
  TimePoint now = t0_;
  // Each tick runs at the deadline the previous one returned. The sixth, at 155 s, returns the
  // earlier of 155 + 160 = 315 s and 300 s. Dereferencing needs a deadline, which exists as long
  // as the grace period has not ended.
  for (int attempt = 0; attempt < 6; ++attempt)
    now = *state_.tick(now);
  // Refusals at 0, 5, 15, 35, 75 and 155 s: the next retry (315 s) lies
  // beyond the grace period, so the grace end is the deadline.
  EXPECT_EQ(now, t0_ + seconds(300));
  EXPECT_EQ(state_.attempts(), 6u);
  // At 300 s the request is no longer wanted, so this tick makes no seventh attempt and clears the
  // count.
  EXPECT_EQ(state_.tick(now), std::nullopt);
  EXPECT_EQ(state_.attempts(), 0u) << "an unwanted request forgets its refusals";
}

TEST_F(KeepAwakeSchedule, ExitReleasesAHeldRequestAndForgetsTheActivity) {
  state_.activity_started(t0_);
  state_.tick(t0_);
  state_.release_at_exit();
  EXPECT_FALSE(script_->held());
  EXPECT_EQ(state_.active_count(), 0u);
  // If the count were not cleared, this tick would see a running command and acquire again.
  EXPECT_EQ(state_.tick(t0_ + seconds(1)), std::nullopt);
  EXPECT_THAT(script_->events(), ElementsAre("acquire", "release"));
  EXPECT_THAT(log_.lines(), ElementsAre(kAcquired, kReleasedAtExit));

  state_.release_at_exit();  // nothing held: nothing released, nothing logged
  EXPECT_EQ(log_.lines().size(), 2u);
}

// The delay is 5 * 2^(n - 1) seconds after the nth refusal in a row: 160 s for the sixth, while
// the seventh would give 320 s and is held at 300 s. Large counts must meet that limit too,
// without the doubling overflowing.
TEST(KeepAwakeRetryDelay, DoublesFromFiveSecondsUpTo300) {
  const struct {
    std::uint32_t attempts;
    int delay_seconds;
  } cases[] = {
      {1, 5},
      {2, 10},
      {3, 20},
      {4, 40},
      {5, 80},
      {6, 160},
      {7, 300},
      {8, 300},
      {17, 300},
      {std::numeric_limits<std::uint32_t>::max(), 300},
      // The counter wraps after 2^32 refusals; that is no first attempt.
      {0, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_awake_retry_delay(c.attempts), seconds(c.delay_seconds)) << c.attempts;
  }
}

}  // namespace
}  // namespace quillon
