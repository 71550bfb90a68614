#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/process_job/process_table.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

using platform::fallback::ProcessRecord;

// What identifies one command's processes without a cgroup.
struct TreeIdentity {
  int leader_pid = 0;
  std::uint64_t leader_start_time = 0;
  int process_group = 0;  // the leader's own group: its pid
};

// A process seen earlier as part of the tree, by pid and start time.
using KnownProcesses = std::set<std::pair<int, std::uint64_t>>;

// The command's processes in one snapshot of the process table.
struct TreeScan {
  std::vector<ProcessRecord> members;  // live processes of the tree, the leader excepted
  bool leader_live = false;            // the leader itself exists and is not a zombie
};

// A process belongs to the tree when it is the leader, is in the leader's
// process group, was seen in the tree before, or has a parent that belongs
// to the tree. A parent that started after its supposed child is another
// process under a reused pid and links nothing. `own_pid` (the application)
// and pid 1 never belong.
TreeScan scan_tree(const std::vector<ProcessRecord>& processes, const TreeIdentity& identity,
                   const KnownProcesses& known, int own_pid);

// One command's processes, found through the process table (see
// FallbackBackend). Destroying it leaves the processes alone.
class FallbackJob final : public StreamJob {
 public:
  explicit FallbackJob(TreeIdentity identity);

  boost::asio::awaitable<bool> terminate_and_confirm(boost::asio::any_io_executor executor,
                                                     std::chrono::milliseconds deadline) override;

 private:
  TreeIdentity identity_;
  KnownProcesses known_;  // every process seen in the tree by a stop
};

// Runs commands without a cgroup, where the application has no cgroup v2
// group of its own that it may divide. What holds a command together:
//
// - the leader leads a new process group (set before it executes its
//   program), which its children and their children join unless they make
//   a group or session of their own;
// - the leader is a child subreaper (set before it executes its program and
//   kept across execve), so a process of the tree whose parent dies is
//   handed to the leader instead of init, and every process the command
//   starts, daemons that call setsid and fork again included, stays below
//   the leader in the parent chain for as long as the leader lives.
//
// A stop halts the leader's group (SIGSTOP), kills every live process below
// the leader or in its group (SIGKILL, by pidfd after checking the start
// time, so a reused pid is never hit), repeats the walk of /proc until none
// is left, then kills the leader. The tree is confirmed when a walk finds no
// live process of it. There is no event for that, so the walk is repeated
// every few milliseconds until the deadline.
//
// What this cannot see, unlike a cgroup:
// - after the leader has exited, its remaining processes are handed to init
//   (or to a subreaper above the application): those still in the leader's
//   group are found, those that made a group or session of their own are
//   not;
// - processes the command has others start for it (a service manager, a
//   scheduler, a remote shell) are not below the leader at all;
// - a process of another user (a setuid program) is found but cannot be
//   killed unless the application may signal it; the stop is then reported
//   unconfirmed, not hidden;
// - when the leader has exited and been collected and its group has emptied,
//   the group's number is free; a new group given the same number after the
//   pid counter wraps would look like the command's.
//
// The application itself is not made a subreaper: the leader adopts the
// command's orphans already, and a subreaper application would also become
// the parent of every orphan of its other children (the web view's
// processes, terminal sessions), which nothing here may collect.
class FallbackBackend final : public ProcessJobBackend {
 public:
  std::string_view name() const override { return "process_group"; }
  SpawnResult spawn_under_job(const CommandLine& command,
                              const boost::asio::any_io_executor& executor) override;
};

}  // namespace quillon::process_job
