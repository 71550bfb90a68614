#include "process_job/fallback_backend.hpp"

#include "platform/fallback_process_scan.hpp"
#include "platform/process_job_spawn.hpp"
#include "process_job/child_spec.hpp"
#include "process_job/fallback_job.hpp"
#include "process_job/pidfd_leader.hpp"

namespace quillon::process_job {

SpawnResult FallbackBackend::spawn_under_job(const CommandLine& command) {
  collect_finished_leaders();
  SpawnResult result;
  platform::ChildSpec spec = child_spec(command, platform::current_environment());
  spec.new_process_group = true;
  spec.child_subreaper = true;
  auto child = platform::spawn_child(spec);
  if (!child) {
    result.error = spawn_error(child.error());
    return result;
  }
  // The leader is our uncollected child, so /proc shows it (a zombie at
  // worst) and its start time tells it apart from any later user of its pid.
  // Should the read fail all the same, start time 0 still finds the tree
  // through the leader's group; the leader is then killed with the others
  // instead of last.
  const auto leader = platform::fallback::read_process(child->pid);
  const TreeIdentity identity{
      .leader_pid = child->pid,
      .leader_start_time = leader ? leader->start_time : 0,
      .process_group = child->pid,
  };
  return controlled_spawn(std::make_unique<FallbackJob>(identity), std::move(*child));
}

}  // namespace quillon::process_job
