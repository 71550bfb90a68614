#include "process_job/child_spec.hpp"

#include <algorithm>

namespace quillon::process_job {

platform::ChildSpec child_spec(const CommandLine& command, std::vector<std::string> base) {
  for (const auto& [name, value] : command.environment_overrides) {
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

}  // namespace quillon::process_job
