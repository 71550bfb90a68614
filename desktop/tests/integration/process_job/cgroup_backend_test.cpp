#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/linux/process_job/cgroup_backend.hpp"
#include "platform/linux/process_job/cgroup_janitor.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"
#include "platform/linux/process_job/child_process.hpp"
#include "platform/linux/process_job/pidfd_leader.hpp"
#include "scratch_cgroup.hpp"
#include "test_processes.hpp"

namespace quillon::process_job {
namespace {

class CgroupBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!parent_.directory()) {
      GTEST_SKIP() << "no cgroup v2 group for the test: " << parent_.why();
    }
  }
  void TearDown() override { testing::kill_marked_processes(marker_); }

  const std::string marker_ = testing::new_marker();
  // Never run: these commands leave nothing behind for later work.
  boost::asio::io_context idle_;
  testing::ScratchCgroup parent_{"quillon-test"};
};

// The leader reads its own cgroup: it is already the command's group when
// the program starts.
TEST_F(CgroupBackendTest, CreatesTheLeaderInsideItsOwnGroup) {
  auto backend = CgroupBackend::open(*parent_.directory());
  ASSERT_TRUE(backend) << backend.error();
  SpawnResult spawned = (*backend)->spawn_under_job(
      CommandLine{
          .program = "/bin/cat",
          .arguments = {"/proc/self/cgroup"},
          .environment_overrides = {{testing::kMarkerVariable, marker_}},
      },
      idle_.get_executor());
  ASSERT_EQ(spawned.kind, SpawnKind::controlled) << spawned.error;
  const std::string groups = testing::read_until_end(spawned.pipes.stdout_read);
  const auto own = platform::cgroup::find_own_group();
  ASSERT_TRUE(own);
  const std::string parent_path =
      own->path == "/" ? "" : own->path;  // the test group is below the test program's group
  const std::string expected_prefix =
      "0::" + parent_path + "/" + std::filesystem::path(*parent_.directory()).filename().string() +
      "/" + std::string(kCommandGroupPrefix);
  EXPECT_NE(groups.find(expected_prefix), std::string::npos) << groups;
}

// Groups of earlier runs whose process is gone are removed at start; groups
// of live processes (another instance, or ours) and foreign groups stay.
TEST_F(CgroupBackendTest, RemovesStaleGroupsOfEndedRunsAtStart) {
  namespace cgroup = platform::cgroup;
  const std::string& parent = *parent_.directory();
  // No process can have a pid above the kernel's largest pid_max.
  const std::string stale = std::string(kCommandGroupPrefix) + "4194305-1";
  const std::string stale_with_child = std::string(kCommandGroupPrefix) + "4194305-2";
  const std::string live = std::string(kCommandGroupPrefix) + "1-1";
  const std::string foreign = "someone-else";
  for (const std::string& name : {stale, stale_with_child, live, foreign}) {
    ASSERT_TRUE(cgroup::make_group(parent + "/" + name));
  }
  ASSERT_TRUE(cgroup::make_group(parent + "/" + stale_with_child + "/inner"));

  auto backend = CgroupBackend::open(parent);
  ASSERT_TRUE(backend) << backend.error();
  std::vector<std::string> left = parent_.child_groups();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, foreign}));
}

// The kernel kills a process created into a group that has been killed
// before, at once. A group left behind under the name the backend would use
// next (a run with the same pid, killed, crashed before its removal) is
// therefore skipped, never reused: the command runs in a fresh group.
TEST_F(CgroupBackendTest, NeverReusesAGroupThatExistsAlready) {
  namespace cgroup = platform::cgroup;
  const std::string leftover = *parent_.directory() + "/" + std::string(kCommandGroupPrefix) +
                               std::to_string(::getpid()) + "-1";
  ASSERT_TRUE(cgroup::make_group(leftover));
  {
    auto group_fd = cgroup::open_group(leftover);
    ASSERT_TRUE(group_fd);
    auto child = platform::spawn_child(platform::ChildSpec{
        .program = "/bin/sleep",
        .arguments = {"1000"},
        .environment = {std::string(testing::kMarkerVariable) + "=" + marker_},
        .cgroup_fd = group_fd->get(),
    });
    ASSERT_TRUE(child) << child.error();
    PidfdLeader leader(child->pid, std::move(child->pidfd));
    ASSERT_TRUE(cgroup::kill_group(leftover));
    EXPECT_EQ(testing::run_on_runtime([&](boost::asio::any_io_executor executor) {
                return leader.wait(executor, std::chrono::seconds(10));
              }).exit_code,
              128 + 9);
  }

  auto backend = CgroupBackend::open(*parent_.directory());
  ASSERT_TRUE(backend) << backend.error();
  SpawnResult spawned = (*backend)->spawn_under_job(
      CommandLine{
          .program = "/bin/sh",
          .arguments = {"-c", "exit 7"},
          .environment_overrides = {{testing::kMarkerVariable, marker_}},
      },
      idle_.get_executor());
  ASSERT_EQ(spawned.kind, SpawnKind::controlled) << spawned.error;
  EXPECT_EQ(testing::run_on_runtime([&](boost::asio::any_io_executor executor) {
              return spawned.leader->wait(executor, std::chrono::seconds(10));
            }).exit_code,
            7);
}

TEST_F(CgroupBackendTest, RefusesAParentItCannotUse) {
  auto backend = CgroupBackend::open(*parent_.directory() + "/missing");
  ASSERT_FALSE(backend);
  EXPECT_NE(backend.error().find("cannot create a group"), std::string::npos) << backend.error();
}

}  // namespace
}  // namespace quillon::process_job
