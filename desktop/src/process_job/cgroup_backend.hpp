#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/cgroup_janitor.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

// Runs every command in a cgroup v2 group of its own, a child of one parent
// group, created before the command and named quillon-job-<pid>-<n> (the
// application's pid and a counter). The leader is created inside its group
// by clone3, so it and everything it starts are in the group from their
// first instruction; a process cannot leave a group except by a write to
// cgroup.procs of another group it may write to (root anywhere; the
// application's own user inside a group delegated to it).
class CgroupBackend final : public ProcessJobBackend {
 public:
  // Uses child groups of `parent_directory`, after checking on this kernel
  // that it can: a child group can be made there, it has cgroup.kill, and a
  // process can be created inside it. Removes empty groups that earlier runs
  // (whose pid no longer exists) left behind, and removes those still
  // populated once they empty. The error says why the parent is unusable.
  static Result<std::unique_ptr<CgroupBackend>> open(std::string parent_directory);

  std::string_view name() const override { return "cgroup"; }
  SpawnResult spawn_under_job(const CommandLine& command) override;

  const std::string& parent_directory() const { return parent_directory_; }
  // Groups waiting for their last process before they are removed.
  std::size_t groups_waiting_for_removal() const { return janitor_->pending(); }

  explicit CgroupBackend(std::string parent_directory);

 private:
  void sweep_stale_groups();

  std::string parent_directory_;
  std::shared_ptr<platform::cgroup::CgroupJanitor> janitor_;
  std::atomic<std::uint64_t> next_group_ = 1;
};

// The group name prefix of our command groups.
inline constexpr std::string_view kCommandGroupPrefix = "quillon-job-";

}  // namespace quillon::process_job
