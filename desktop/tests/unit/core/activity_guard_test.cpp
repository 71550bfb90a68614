/*
 * Checks that a guard calls its start report on construction and its end report once on
 * destruction, that a move hands over the duty to report the end, and that either report may be
 * left empty.
 */
#include "core/activity_guard.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct Reports {
  int started = 0;
  int ended = 0;
};

TEST(ActivityGuard, ReportsTheStartAtOnceAndTheEndOnceWhenItsLastOwnerGoes) {
  Reports seen;
  const auto started = [&] { ++seen.started; };
  const auto ended = [&] { ++seen.ended; };
  {
    ActivityGuard first(started, ended);
    EXPECT_EQ(seen.started, 1);
    EXPECT_EQ(seen.ended, 0);
    {
      // The inner block destroys this guard while `first` is still in scope, so the two later
      // checks show which of them reported.
      ActivityGuard moved(std::move(first));
      EXPECT_EQ(seen.started, 1) << "a move is no new start";
    }
    EXPECT_EQ(seen.ended, 1) << "the guard moved to reports the end";
  }
  EXPECT_EQ(seen.ended, 1) << "the guard moved from reports nothing";
}

TEST(ActivityGuard, SkipsAnEmptyReport) {
  Reports seen;
  {
    ActivityGuard start_only([&] { ++seen.started; }, {});
    ActivityGuard end_only({}, [&] { ++seen.ended; });
    ActivityGuard neither({}, {});
    EXPECT_EQ(seen.started, 1);
    EXPECT_EQ(seen.ended, 0);
  }
  EXPECT_EQ(seen.started, 1);
  EXPECT_EQ(seen.ended, 1);
}

}  // namespace
}  // namespace quillon
