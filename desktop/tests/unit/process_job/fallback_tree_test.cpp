#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/process_job/fallback_backend.hpp"
#include "platform/linux/process_job/process_table.hpp"

namespace quillon::process_job {
namespace {

using platform::fallback::parse_process_stat;

constexpr int kApplication = 100;
constexpr int kLeader = 200;
constexpr std::uint64_t kLeaderStart = 5000;
const TreeIdentity kIdentity{
    .leader_pid = kLeader, .leader_start_time = kLeaderStart, .process_group = kLeader};

ProcessRecord process(int pid, int parent, int group, std::uint64_t start, bool live = true) {
  return ProcessRecord{
      .pid = pid, .parent_pid = parent, .process_group = group, .live = live, .start_time = start};
}

std::vector<int> member_pids(const TreeScan& scan) {
  std::vector<int> pids;
  for (const ProcessRecord& member : scan.members) {
    pids.push_back(member.pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The process table of a machine where the application (100, in group 100)
// runs a command whose leader is 200, next to processes that are not ours.
std::vector<ProcessRecord> machine() {
  return {
      process(1, 0, 1, 1),
      process(kApplication, 1, kApplication, 100),
      process(150, kApplication, kApplication, 4000),  // another child of ours (a web view process)
      process(151, 150, kApplication, 4500),           // and its child
      process(kLeader, kApplication, kLeader, kLeaderStart),  // the leader
      process(201, kLeader, kLeader, 5001),                   // a background child
      process(202, 201, kLeader, 5002),                       // its child
      process(203, kLeader, 203, 5003),                       // a child that called setsid
      process(204, 203, 203, 5004),                           // and its child
      process(205, kLeader, 205, 5005),         // a double-forked daemon, adopted by the leader
      process(206, 1, kLeader, 5006),           // a group member handed to init
      process(207, 1, 207, 5007),               // a setsid'd orphan handed to init
      process(208, 201, kLeader, 5008, false),  // a zombie
      process(300, 1, 300, 100),                // an unrelated program
  };
}

TEST(ScanTree, FindsProcessesBelowTheLeaderAndInItsGroup) {
  const TreeScan scan = scan_tree(machine(), kIdentity, {}, kApplication);
  EXPECT_TRUE(scan.leader_live);
  EXPECT_EQ(member_pids(scan), (std::vector<int>{201, 202, 203, 204, 205, 206}))
      << "not the leader itself, not the zombie, not 207 (left the group and lost its parent), "
         "nothing of the application's other children";
}

TEST(ScanTree, KeepsFindingProcessesSeenBeforeAfterTheLeaderHasGone) {
  std::vector<ProcessRecord> table = machine();
  std::erase_if(table, [](const ProcessRecord& p) { return p.pid == kLeader; });
  // The leader's death handed its children to init.
  for (ProcessRecord& p : table) {
    if (p.parent_pid == kLeader) {
      p.parent_pid = 1;
    }
  }
  const TreeScan scan = scan_tree(table, kIdentity, {{203, 5003}}, kApplication);
  EXPECT_FALSE(scan.leader_live);
  EXPECT_EQ(member_pids(scan), (std::vector<int>{201, 202, 203, 204, 206}))
      << "205 left the group and was never seen: found no more";
}

TEST(ScanTree, IgnoresProcessesUnderReusedPids) {
  const std::vector<ProcessRecord> table = {
      process(kApplication, 1, kApplication, 100),
      // A process now has the leader's pid, but started later: not the leader.
      process(kLeader, 1, 900, 9000),
      // Its "child" started before it, so that parent is not its real one.
      process(401, kLeader, 401, 6000),
      // A new group with the leader's number, made after the command's
      // group emptied, cannot hold processes older than the leader.
      process(402, 1, kLeader, 4000),
      // Seen before, but now another process with the same pid.
      process(403, 1, 403, 9500),
  };
  const TreeScan scan = scan_tree(table, kIdentity, {{403, 5500}}, kApplication);
  EXPECT_FALSE(scan.leader_live);
  EXPECT_TRUE(scan.members.empty()) << member_pids(scan).size();
}

TEST(ScanTree, NeverCountsTheApplicationOrInit) {
  // Even placed in the leader's group, the application and init stay out.
  const std::vector<ProcessRecord> table = {
      process(1, 0, kLeader, kLeaderStart + 1),
      process(kApplication, 1, kLeader, kLeaderStart + 1),
      process(kLeader, kApplication, kLeader, kLeaderStart),
  };
  EXPECT_TRUE(scan_tree(table, kIdentity, {}, kApplication).members.empty());
}

TEST(ParseProcessStat, ReadsTheFieldsAfterTheCommandName) {
  struct Case {
    const char* line;
    std::optional<ProcessRecord> expected;
  };
  const Case cases[] = {
      {"4242 (sleep) S 4200 4200 4100 0 -1 4194560 98 0 0 0 0 0 0 0 20 0 1 0 123456 2490368 "
       "131 18446744073709551615\n",
       process(4242, 4200, 4200, 123456)},
      {"77 (a b) (c)) Z 1 70 70 0 -1 4227148 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0 "
       "18446744073709551615\n",
       process(77, 1, 70, 99, false)},
      {"12 (short) S 1 2 3", std::nullopt},
      {"x (sleep) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0 0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_process_stat(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.line;
    if (parsed) {
      EXPECT_EQ(parsed->pid, c.expected->pid);
      EXPECT_EQ(parsed->parent_pid, c.expected->parent_pid);
      EXPECT_EQ(parsed->process_group, c.expected->process_group);
      EXPECT_EQ(parsed->live, c.expected->live);
      EXPECT_EQ(parsed->start_time, c.expected->start_time);
    }
  }
}

}  // namespace
}  // namespace quillon::process_job
