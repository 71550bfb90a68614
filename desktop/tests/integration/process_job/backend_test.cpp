#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/linux/process_job/cgroup_backend.hpp"
#include "platform/linux/process_job/fallback_backend.hpp"
#include "process_job/process_job.hpp"
#include "scratch_cgroup.hpp"
#include "test_processes.hpp"

namespace quillon::process_job {
namespace {

using namespace std::chrono_literals;
using testing::kMarkerVariable;
using testing::marked_processes;
using testing::read_until;
using testing::read_until_end;
using testing::run_on_runtime;

enum class BackendKind { cgroup, fallback };

std::string backend_label(const ::testing::TestParamInfo<BackendKind>& info) {
  return info.param == BackendKind::cgroup ? "cgroup" : "fallback";
}

// Each test runs on both backends: the cgroup backend below a group made for
// the test, and the fallback that the same machine would use without one.
// Where the jobs' later work (removing a group once it empties) runs, as the
// application's runtime runs it: one thread, from the test's start to its end.
class LaterWork {
 public:
  LaterWork() : thread_([this] { context_.run(); }) {}
  ~LaterWork() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor get_executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(context_);
  std::thread thread_;
};

class BackendTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  // Before the backend, so that it outlives every job.
  LaterWork later_work_;

  void SetUp() override {
    if (GetParam() == BackendKind::fallback) {
      backend_ = std::make_unique<FallbackBackend>();
      return;
    }
    if (!parent_.directory()) {
      GTEST_SKIP() << "no cgroup v2 group for the test: " << parent_.why();
    }
    auto opened = CgroupBackend::open(*parent_.directory());
    if (!opened) {
      GTEST_SKIP() << "cgroup backend unusable here: " << opened.error();
    }
    cgroup_backend_ = opened->get();
    backend_ = std::move(*opened);
  }

  void TearDown() override { testing::kill_marked_processes(marker_); }

  CommandLine shell(const std::string& script) const {
    return CommandLine{
        .program = "/bin/sh",
        .arguments = {"-c", script},
        .environment_overrides = {{kMarkerVariable, marker_}},
    };
  }

  SpawnResult spawn(const CommandLine& command) {
    SpawnResult result = backend_->spawn_under_job(command, later_work_.get_executor());
    EXPECT_EQ(result.kind, SpawnKind::controlled) << result.error;
    return result;
  }

  std::vector<std::string> job_groups() const {
    std::vector<std::string> groups;
    for (const std::string& name : parent_.child_groups()) {
      if (name.starts_with(kCommandGroupPrefix)) {
        groups.push_back(name);
      }
    }
    return groups;
  }

  const std::string marker_ = testing::new_marker();
  testing::ScratchCgroup parent_{"quillon-test"};
  std::unique_ptr<ProcessJobBackend> backend_;
  CgroupBackend* cgroup_backend_ = nullptr;
};

LeaderExit wait_for(Leader& leader, std::optional<std::chrono::milliseconds> limit = 30s) {
  return run_on_runtime(
      [&](boost::asio::any_io_executor executor) { return leader.wait(executor, limit); });
}

TEST_P(BackendTest, ReportsOutputAndExitCodes) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    std::int32_t exit_code;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"true", "", "", 0},
      {"kill -KILL $$", "", "", 128 + 9},
      {"kill -TERM $$", "", "", 128 + 15},
  };
  for (const Case& c : cases) {
    SpawnResult spawned = spawn(shell(c.script));
    ASSERT_TRUE(spawned.leader && spawned.job);
    EXPECT_FALSE(spawned.pipes.stdin_write) << "no stdin pipe was asked for";
    EXPECT_EQ(read_until_end(spawned.pipes.stdout_read), c.out) << c.script;
    EXPECT_EQ(read_until_end(spawned.pipes.stderr_read), c.err) << c.script;
    const LeaderExit exit = wait_for(*spawned.leader);
    EXPECT_EQ(exit.kind, LeaderExit::Kind::exited) << c.script << ": " << exit.error;
    EXPECT_EQ(exit.exit_code, c.exit_code) << c.script;
    spawned.job.reset();
    EXPECT_TRUE(job_groups().empty()) << "an emptied group is removed with its job";
  }
}

TEST_P(BackendTest, PassesInputWorkingFolderAndVariables) {
  const std::string folder = ::testing::TempDir() + "/" + marker_;
  std::filesystem::create_directories(folder);
  CommandLine command = shell("cat; pwd; echo \"$QUILLON_TEST_VALUE\"");
  command.working_directory = folder;
  command.environment_overrides.emplace_back("QUILLON_TEST_VALUE", "value with spaces");
  command.pipe_stdin = true;
  SpawnResult spawned = spawn(command);
  ASSERT_TRUE(spawned.pipes.stdin_write);
  ASSERT_EQ(::write(spawned.pipes.stdin_write.get(), "abc\n", 4), 4);
  spawned.pipes.stdin_write = OwnedFd();
  EXPECT_EQ(read_until_end(spawned.pipes.stdout_read),
            "abc\n" + std::filesystem::canonical(folder).string() + "\nvalue with spaces\n");
  EXPECT_EQ(wait_for(*spawned.leader).exit_code, 0);
  std::filesystem::remove_all(folder);
}

TEST_P(BackendTest, ReportsSpawnFailuresAndLeavesNothingBehind) {
  const std::string not_executable = ::testing::TempDir() + "/" + marker_ + "-plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\necho ran\n";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    CommandLine command;
    const char* error;
  };
  CommandLine missing_folder = shell("echo ran");
  missing_folder.working_directory = "/nonexistent/" + marker_;
  // A NUL would end each text early: "echo first" would run in place of the
  // whole command, the folder would be another one, the variable shorter.
  const std::string with_nul("echo first\0; echo second", 24);
  CommandLine nul_in_folder = shell("echo ran");
  nul_in_folder.working_directory = std::string("/tmp\0/elsewhere", 15);
  CommandLine nul_in_variable = shell("echo ran");
  nul_in_variable.environment_overrides.emplace_back("QUILLON_TEST_VALUE", std::string("a\0b", 3));
  const char* const kNul =
      "Failed to spawn: Invalid argument: a NUL character in the command, its folder or its "
      "environment";
  const Case cases[] = {
      {shell(with_nul), kNul},
      {nul_in_folder, kNul},
      {nul_in_variable, kNul},
      {CommandLine{.program = "/nonexistent/" + marker_},
       "Failed to spawn: No such file or directory"},
      {CommandLine{.program = marker_}, "Failed to spawn: No such file or directory"},
      {missing_folder, "Failed to spawn: No such file or directory"},
      {CommandLine{.program = not_executable}, "Failed to spawn: Permission denied"},
  };
  for (const Case& c : cases) {
    SpawnResult result = backend_->spawn_under_job(c.command, later_work_.get_executor());
    EXPECT_EQ(result.kind, SpawnKind::failed) << c.command.program;
    EXPECT_EQ(result.error, c.error) << c.command.program;
    EXPECT_FALSE(result.leader || result.job || result.pipes.stdout_read ||
                 result.pipes.stderr_read);
  }
  EXPECT_TRUE(job_groups().empty());
  EXPECT_TRUE(marked_processes(marker_).empty());
  std::filesystem::remove(not_executable);
}

// Background children, children in sessions of their own (setsid), children
// immune to hangups (nohup), a daemon whose parent exited at once
// (setsid -f), an exec'd grandchild and a loop that keeps forking: a stop
// ends all of them and confirms it, and the killed leader reports SIGKILL.
TEST_P(BackendTest, StopEndsTheWholeTreeAndConfirmsIt) {
  SpawnResult spawned = spawn(shell(R"(
    sleep 1000 &
    setsid sleep 1000 &
    nohup sleep 1000 >/dev/null 2>&1 &
    setsid -f sleep 1000
    (setsid sleep 1000 &)
    sh -c 'sleep 1000 & exec sleep 1000' &
    (while :; do sleep 1000 & sleep 0.01; done) &
    sleep 0.2
    echo ready
    wait
  )"));
  ASSERT_NE(read_until(spawned.pipes.stdout_read, "ready\n").find("ready"), std::string::npos);
  ASSERT_TRUE(testing::eventually([&] { return marked_processes(marker_).size() >= 10; }));

  OwnerPhaseCell phase = std::make_shared<std::atomic<std::uint8_t>>(1);
  const CleanupReport report = run_on_runtime([&](boost::asio::any_io_executor executor) {
    return stop_cleanup(executor, spawned.job.get(), *spawned.leader, phase);
  });

  EXPECT_TRUE(report.tree_confirmed);
  EXPECT_EQ(report.leader.kind, LeaderExit::Kind::exited) << report.leader.error;
  EXPECT_EQ(report.leader.exit_code, 128 + 9);
  EXPECT_EQ(classify_cleanup(report), std::nullopt);
  EXPECT_EQ(phase->load(), 8);
  EXPECT_EQ(marked_processes(marker_), std::vector<int>{}) << "survivors of a confirmed stop";
  EXPECT_EQ(read_until_end(spawned.pipes.stdout_read, 5s), "")
      << "every holder of the output pipe is gone";
}

// A stop that is out of time answers at once. It says "confirmed" only for a
// tree that is really gone: a group's kill may have emptied the group by its
// first look, while the walk of the fallback still sees the processes it has
// just killed, so it answers "not confirmed". Either way nothing is left
// halted: the leader the fallback stopped on the way is killed.
TEST_P(BackendTest, StopOutOfTimeConfirmsOnlyAnEndedTreeAndLeavesNothingHalted) {
  SpawnResult spawned = spawn(shell("sleep 1000 & sleep 1000 & echo ready; wait"));
  ASSERT_NE(read_until(spawned.pipes.stdout_read, "ready\n").find("ready"), std::string::npos);
  const bool confirmed = run_on_runtime([&](boost::asio::any_io_executor executor) {
    return spawned.job->terminate_and_confirm(executor, 0ms);
  });
  if (GetParam() == BackendKind::fallback) {
    EXPECT_FALSE(confirmed);
  }
  if (confirmed) {
    EXPECT_EQ(marked_processes(marker_), std::vector<int>{}) << "confirmed with processes alive";
  }
  const LeaderExit exit = wait_for(*spawned.leader);
  EXPECT_EQ(exit.kind, LeaderExit::Kind::exited);
  EXPECT_EQ(exit.exit_code, 128 + 9);
  EXPECT_TRUE(testing::eventually([&] { return marked_processes(marker_).empty(); }));
}

// Fills the process's descriptor table for as long as it lives: the soft
// limit goes down to just above the highest descriptor in use, and the rest
// is taken by copies of standard input. Restored by the destructor.
class DescriptorTableFull {
 public:
  DescriptorTableFull() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    if (DIR* open_fds = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(open_fds))
        highest = std::max(highest, std::atoi(entry->d_name));
      ::closedir(open_fds);
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int copy = ::dup(0);
      if (copy < 0) {
        full_ = errno == EMFILE;
        break;
      }
      copies_.push_back(copy);
    }
  }
  ~DescriptorTableFull() {
    for (int copy : copies_)
      ::close(copy);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorTableFull(const DescriptorTableFull&) = delete;
  DescriptorTableFull& operator=(const DescriptorTableFull&) = delete;

  bool full() const { return full_; }

 private:
  rlimit saved_{};
  std::vector<int> copies_;
  bool full_ = false;
};

// A stop must not need a descriptor it does not have: with the table full,
// the group backend (whose files were opened when the command started)
// still kills the whole tree and confirms it; the fallback, which must read
// /proc to see the tree, never confirms a tree it cannot see.
TEST_P(BackendTest, StopWithNoDescriptorLeftKillsTheTreeOrNeverConfirms) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own (UBSan checks that
  // memory is readable through a pipe), so with the table full it reports
  // faults that are not there. The development and TSan builds run this.
  GTEST_SKIP() << "a full descriptor table misleads the ASan+UBSan runtime";
#endif
  SpawnResult spawned = spawn(shell("sleep 1000 & sleep 1000 & echo ready; wait"));
  ASSERT_NE(read_until(spawned.pipes.stdout_read, "ready\n").find("ready"), std::string::npos);
  ASSERT_TRUE(testing::eventually([&] { return marked_processes(marker_).size() >= 3; }));
  bool table_was_full = false;
  const bool confirmed =
      run_on_runtime([&](boost::asio::any_io_executor executor) -> boost::asio::awaitable<bool> {
        // The runtime's own descriptors exist before the table fills.
        boost::asio::steady_timer warm_up(executor, 1ms);
        co_await warm_up.async_wait(boost::asio::use_awaitable);
        DescriptorTableFull full;
        table_was_full = full.full();
        co_return co_await spawned.job->terminate_and_confirm(executor, 2s);
      });
  ASSERT_TRUE(table_was_full);
  if (GetParam() == BackendKind::cgroup) {
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(marked_processes(marker_), std::vector<int>{}) << "survivors of a confirmed stop";
  } else {
    EXPECT_FALSE(confirmed) << "confirmed a tree it could not list";
  }
  // With descriptors to spare again, a stop ends whatever is left.
  EXPECT_TRUE(run_on_runtime([&](boost::asio::any_io_executor executor) {
    return spawned.job->terminate_and_confirm(executor, 5s);
  }));
  EXPECT_EQ(wait_for(*spawned.leader).exit_code, 128 + 9);
  EXPECT_TRUE(testing::eventually([&] { return marked_processes(marker_).empty(); }));
}

TEST_P(BackendTest, NormalExitLeavesBackgroundChildrenRunning) {
  SpawnResult spawned = spawn(shell("sleep 1000 >/dev/null 2>&1 & echo started"));
  EXPECT_EQ(read_until_end(spawned.pipes.stdout_read), "started\n");
  const LeaderExit exit = wait_for(*spawned.leader);
  EXPECT_EQ(exit.exit_code, 0);
  spawned.job.reset();
  spawned.leader.reset();
  EXPECT_EQ(marked_processes(marker_).size(), 1u) << "the background child keeps running";

  if (cgroup_backend_ != nullptr) {
    EXPECT_EQ(job_groups().size(), 1u) << "its group stays while it runs";
    EXPECT_EQ(cgroup_backend_->groups_waiting_for_removal(), 1u);
  }
  testing::kill_marked_processes(marker_);
  if (cgroup_backend_ != nullptr) {
    EXPECT_TRUE(testing::eventually([&] { return job_groups().empty(); }))
        << "the group is removed once its last process ended";
    EXPECT_EQ(cgroup_backend_->groups_waiting_for_removal(), 0u);
  }
}

TEST_P(BackendTest, StopAfterTheLeaderExitedReportsItsOwnCode) {
  SpawnResult spawned = spawn(shell("exit 5"));
  ASSERT_TRUE(
      testing::eventually([&] { return spawned.leader->probe() == LeaderState::signaled; }));
  const CleanupReport report = run_on_runtime([&](boost::asio::any_io_executor executor) {
    return stop_cleanup(executor, spawned.job.get(), *spawned.leader, nullptr);
  });
  EXPECT_TRUE(report.tree_confirmed);
  EXPECT_EQ(report.leader.kind, LeaderExit::Kind::exited);
  EXPECT_EQ(report.leader.exit_code, 5);
  EXPECT_EQ(spawned.leader->probe(), LeaderState::handle_unavailable)
      << "its exit has been collected";
}

TEST_P(BackendTest, LeaderWaitEndsAtItsLimitAndProbeTellsTheState) {
  SpawnResult spawned = spawn(shell("exec sleep 1000"));
  EXPECT_EQ(wait_for(*spawned.leader, 100ms).kind, LeaderExit::Kind::timed_out);
  EXPECT_EQ(spawned.leader->probe(), LeaderState::unsignaled);

  spawned.leader->terminate();
  ASSERT_TRUE(
      testing::eventually([&] { return spawned.leader->probe() == LeaderState::signaled; }));
  const LeaderExit exit = wait_for(*spawned.leader, std::nullopt);
  EXPECT_EQ(exit.kind, LeaderExit::Kind::exited);
  EXPECT_EQ(exit.exit_code, 128 + 9);
  EXPECT_EQ(spawned.leader->probe(), LeaderState::handle_unavailable);
  EXPECT_EQ(wait_for(*spawned.leader).exit_code, 128 + 9) << "a second wait repeats the exit";
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest,
                         ::testing::Values(BackendKind::cgroup, BackendKind::fallback),
                         backend_label);

}  // namespace
}  // namespace quillon::process_job
