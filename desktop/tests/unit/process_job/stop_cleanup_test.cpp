#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "process_job/process_job.hpp"
#include "scripted_process_job.hpp"

namespace quillon::process_job {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedJob;
using testing::ScriptedJobScript;
using testing::ScriptedLeader;
using testing::ScriptedLeaderScript;
using testing::ScriptGate;

// Short limits for the cases that do not test the limits themselves.
constexpr StopCleanupLimits kQuick{.tree_deadline = 200ms, .leader_limit = 300ms};

// Runs one stop cleanup on a single-threaded context, so that the test can
// look at the phase between the steps it lets happen.
class CleanupRun {
 public:
  CleanupRun(StreamJob* job, Leader& leader, OwnerPhaseCell phase, StopCleanupLimits limits) {
    boost::asio::co_spawn(context_,
                          stop_cleanup(context_.get_executor(), job, leader, phase, limits),
                          [this](std::exception_ptr error, CleanupReport report) {
                            if (error) {
                              std::rethrow_exception(error);
                            }
                            report_ = report;
                          });
  }

  // Runs handlers until `done` holds; false if it does not within a
  // generous limit (a hung cleanup fails the test instead of hanging it).
  template <typename Predicate>
  bool run_until(Predicate done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) {
        return false;
      }
      context_.run_one_for(10ms);
    }
    return true;
  }

  bool finish() {
    return run_until([this] { return report_.has_value(); });
  }
  const std::optional<CleanupReport>& report() const { return report_; }

 private:
  boost::asio::io_context context_;
  std::optional<CleanupReport> report_;
};

OwnerPhaseCell new_phase() {
  return std::make_shared<std::atomic<std::uint8_t>>(1);
}

// The phase passes 11, then clears the bit of whichever half ends first,
// then the other; the report carries both halves' results.
TEST(StopCleanup, ClearsEachHalfsPhaseBitWhenThatHalfEnds) {
  struct Case {
    bool tree_first;
    std::uint8_t phase_between;
  };
  for (const Case c : {Case{true, 10}, Case{false, 9}}) {
    auto tree_gate = std::make_shared<ScriptGate>();
    auto leader_gate = std::make_shared<ScriptGate>();
    ScriptedLeader leader(
        ScriptedLeaderScript{.gate = leader_gate,
                             .exit = {.kind = LeaderExit::Kind::exited, .exit_code = 137},
                             .exits_on_terminate = false});
    ScriptedJob job(ScriptedJobScript{.gate = tree_gate, .leader = &leader});
    OwnerPhaseCell phase = new_phase();
    CleanupRun run(&job, leader, phase, StopCleanupLimits{});

    ASSERT_TRUE(run.run_until(
        [&] { return leader.record()->wait_calls == 1 && job.record()->terminate_calls == 1; }));
    EXPECT_EQ(phase->load(), 11);
    EXPECT_EQ(leader.record()->terminate_calls, 1) << "the job's termination reaches the leader";

    (c.tree_first ? tree_gate : leader_gate)->open();
    ASSERT_TRUE(run.run_until([&] { return phase->load() != 11; }));
    EXPECT_EQ(phase->load(), c.phase_between) << "tree first: " << c.tree_first;
    (c.tree_first ? leader_gate : tree_gate)->open();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(phase->load(), 8);
    EXPECT_TRUE(run.report()->tree_confirmed);
    EXPECT_EQ(run.report()->leader.kind, LeaderExit::Kind::exited);
    EXPECT_EQ(run.report()->leader.exit_code, 137);
  }
}

// The halves run at once: the tree half here cannot end before the leader
// half has, which would hang a cleanup that ran them one after the other.
TEST(StopCleanup, RunsTheLeaderHalfWhileTheTreeHalfWaits) {
  auto tree_gate = std::make_shared<ScriptGate>();
  ScriptedLeader leader(
      ScriptedLeaderScript{.exits_after = std::nullopt, .exits_on_terminate = false});
  ScriptedJob job(ScriptedJobScript{.gate = tree_gate});
  OwnerPhaseCell phase = new_phase();
  CleanupRun run(&job, leader, phase,
                 StopCleanupLimits{.tree_deadline = 10s, .leader_limit = 50ms});

  ASSERT_TRUE(run.run_until([&] { return phase->load() == 9; }));
  tree_gate->open();
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(run.report()->tree_confirmed);
  EXPECT_EQ(run.report()->leader.kind, LeaderExit::Kind::timed_out);
  EXPECT_EQ(classify_cleanup(*run.report()), StopCleanupFailure::leader_wait_timed_out);
}

// The report of each way the halves can end, as the classification sees it.
TEST(StopCleanup, ReportsWhatEachHalfConfirmed) {
  struct Case {
    const char* name;
    ScriptedLeaderScript leader;
    ScriptedJobScript job;
    std::optional<StopCleanupFailure> failure;
  };
  const Case cases[] = {
      {"both confirmed", {}, {}, std::nullopt},
      {"tree still busy at its deadline", {}, {.takes = 10s}, StopCleanupFailure::tree_unconfirmed},
      {"tree refused", {}, {.confirms = false}, StopCleanupFailure::tree_unconfirmed},
      {"leader never ends",
       {.exits_after = std::nullopt, .exits_on_terminate = false},
       {},
       StopCleanupFailure::leader_wait_timed_out},
      {"leader wait fails",
       {.exit = {.kind = LeaderExit::Kind::wait_failed, .error = "No child processes"},
        .exits_on_terminate = false},
       {},
       StopCleanupFailure::leader_wait_failed},
      {"neither",
       {.exits_after = std::nullopt, .exits_on_terminate = false},
       {.confirms = false},
       StopCleanupFailure::tree_and_leader_wait_timed_out},
  };
  for (const Case& c : cases) {
    ScriptedLeader leader(c.leader);
    ScriptedJobScript job_script = c.job;
    job_script.leader = &leader;
    ScriptedJob job(job_script);
    CleanupRun run(&job, leader, nullptr, kQuick);
    ASSERT_TRUE(run.finish()) << c.name;
    EXPECT_EQ(classify_cleanup(*run.report()), c.failure) << c.name;
  }
}

// Without a job the leader is ended directly and the tree counts as
// confirmed.
TEST(StopCleanup, WithoutAJobTerminatesTheLeaderItself) {
  ScriptedLeader leader(ScriptedLeaderScript{
      .exits_after = std::nullopt, .exits_on_terminate = true, .terminated_exit_code = 1});
  OwnerPhaseCell phase = new_phase();
  CleanupRun run(nullptr, leader, phase, kQuick);
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(leader.record()->terminate_calls, 1);
  EXPECT_TRUE(run.report()->tree_confirmed);
  EXPECT_EQ(run.report()->leader.kind, LeaderExit::Kind::exited);
  EXPECT_EQ(run.report()->leader.exit_code, 1);
  EXPECT_EQ(phase->load(), 8);
}

// The product's own limit, once: a leader that never reports its exit ends
// the cleanup after 5 seconds, not before.
TEST(StopCleanup, GivesTheLeaderFiveSecondsByDefault) {
  ScriptedLeader leader(
      ScriptedLeaderScript{.exits_after = std::nullopt, .exits_on_terminate = false});
  ScriptedJob job(ScriptedJobScript{});
  boost::asio::io_context context;
  std::optional<CleanupReport> report;
  const auto start = std::chrono::steady_clock::now();
  boost::asio::co_spawn(context, stop_cleanup(context.get_executor(), &job, leader, nullptr),
                        [&](std::exception_ptr, CleanupReport result) { report = result; });
  context.run();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(classify_cleanup(*report), StopCleanupFailure::leader_wait_timed_out);
  EXPECT_GE(waited, 5s);
}

}  // namespace
}  // namespace quillon::process_job
