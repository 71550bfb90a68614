#pragma once

#include "process_job/process_job.hpp"

namespace quillon::process_job {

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
  SpawnResult spawn_under_job(const CommandLine& command) override;
};

}  // namespace quillon::process_job
