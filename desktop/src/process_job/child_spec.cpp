/*
 * The cgroup and fallback backends share these steps: a command line becomes the spec they add to
 * and spawn, and the spawned child then becomes a controlled result that owns the job, the
 * leader's descriptor and the pipe ends.
 */
#include "process_job/child_spec.hpp"

#include <algorithm>

#include "process_job/pidfd_leader.hpp"

namespace quillon::process_job {

platform::ChildSpec child_spec(const CommandLine& command, std::vector<std::string> base) {
  for (const auto& [name, value] : command.environment_overrides) {
    // The "=" belongs to the match: an override of PATH erases "PATH=/bin" but keeps
    // "PATH_EXTRA=1". Erasing before appending leaves one entry for the name.
    const std::string prefix = name + "=";
    std::erase_if(base, [&](const std::string& entry) { return entry.starts_with(prefix); });
    base.push_back(prefix + value);
  }
  return platform::ChildSpec{
      .program = command.program,
      .arguments = command.arguments,
      .environment = std::move(base),
      .working_directory = command.working_directory,
      .pipe_stdin = command.pipe_stdin,
  };
}

std::string spawn_error(const std::string& description) {
  return "Failed to spawn: " + description;
}

SpawnResult controlled_spawn(std::unique_ptr<StreamJob> job, platform::SpawnedChild child) {
  SpawnResult result;
  result.kind = SpawnKind::controlled;
  result.job = std::move(job);
  result.leader = std::make_unique<PidfdLeader>(child.pid, std::move(child.pidfd));
  result.pipes.stdin_write = std::move(child.stdin_write);
  result.pipes.stdout_read = std::move(child.stdout_read);
  result.pipes.stderr_read = std::move(child.stderr_read);
  return result;
}

}  // namespace quillon::process_job
