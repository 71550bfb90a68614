#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process_job_spawn.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

// The child to start for a command line: its program and arguments, and the
// environment `base` (the application's own) with the command's variables
// set on top, each replacing a variable of the same name. The backends add
// how the child is held (its group, its process group).
platform::ChildSpec child_spec(const CommandLine& command, std::vector<std::string> base);

// The text of a failed spawn.
std::string spawn_error(const std::string& description);

// A spawned child under the stop control of `job`: its leader awaited
// through the child's process descriptor, and its pipe ends.
SpawnResult controlled_spawn(std::unique_ptr<StreamJob> job, platform::SpawnedChild child);

}  // namespace quillon::process_job
