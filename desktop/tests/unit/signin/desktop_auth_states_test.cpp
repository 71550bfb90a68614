/*
 * Checks the store of one-time sign-in states against a clock moved by hand, so lifetimes are
 * tested without waiting. prepare hands out a new random-looking state and consume accepts it
 * once, provided it has neither expired nor been pushed out by newer ones.
 */
#include "signin/desktop_auth_states.hpp"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// A wall clock the test moves by hand.
struct ManualWallClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 1000h;
  // The returned function reads this object at each call, so the clock must be declared before the
  // store that uses it and outlive it.
  PendingDesktopAuthStates::Clock reader() {
    return [this] { return now; };
  }
};

TEST(PendingDesktopAuthStates, AStateIsSixtyFourHexDigitsAndUsableOnce) {
  ManualWallClock clock;
  PendingDesktopAuthStates states(clock.reader());
  const std::string state = states.prepare();
  ASSERT_EQ(state.size(), 64u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(states.prepare(), state) << "each state is new";
  EXPECT_TRUE(states.consume(state));
  EXPECT_FALSE(states.consume(state)) << "a state is used once";
  EXPECT_FALSE(states.consume(std::string(64, 'a'))) << "a state never prepared";
}

TEST(PendingDesktopAuthStates, AStateLivesThreeHundredSeconds) {
  ManualWallClock clock;
  PendingDesktopAuthStates states(clock.reader());
  const std::string early = states.prepare();
  const std::string late = states.prepare();
  // Both states have the same age, so using one at 299 seconds and the other at 300 pins the limit
  // to the second.
  clock.now += 299s;
  EXPECT_TRUE(states.consume(early));
  clock.now += 1s;  // exactly 300 seconds: expired
  EXPECT_FALSE(states.consume(late));
  EXPECT_EQ(states.pending(), 0u);
}

// Twenty states within the lifetime: the sixteen newest stay pending, the
// first four are pushed out.
TEST(PendingDesktopAuthStates, KeepsTheSixteenNewest) {
  ManualWallClock clock;
  PendingDesktopAuthStates states(clock.reader());
  std::vector<std::string> prepared;
  // The states span only 20 seconds, far below the lifetime of 300, so only the limit on their
  // number can remove the oldest: 20 - 16 = 4.
  for (int i = 0; i < 20; ++i) {
    prepared.push_back(states.prepare());
    clock.now += 1s;
  }
  EXPECT_EQ(states.pending(), 16u);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(states.consume(prepared[i])) << i;
  for (int i = 4; i < 20; ++i)
    EXPECT_TRUE(states.consume(prepared[i])) << i;
}

}  // namespace
}  // namespace quillon
