#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/linux/process_job/cgroup_janitor.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

// One command's cgroup. Destroying it leaves the processes alone; the group
// is removed now if it is empty, otherwise by the janitor once it empties.
//
// What a stop needs is opened when the command starts (Open) and held until
// the job ends: a stop then works even when the program has no descriptor
// left to open anything (only the wake-up watch is opened at stop time, and
// without it the state is read at intervals).
class CgroupJob final : public StreamJob {
 public:
  // The group's files a stop writes and reads.
  struct Files {
    OwnedFd events;  // cgroup.events, for reading
    OwnedFd kill;    // cgroup.kill, for writing
  };
  static platform::OsResult<Files> open_files(const std::string& directory);

  CgroupJob(std::string directory, std::shared_ptr<platform::cgroup::CgroupJanitor> janitor,
            Files files, boost::asio::any_io_executor executor);
  ~CgroupJob() override;
  CgroupJob(const CgroupJob&) = delete;
  CgroupJob& operator=(const CgroupJob&) = delete;

  // Writes "1" to cgroup.kill, then waits until cgroup.events says
  // "populated 0". inotify on cgroup.events wakes the wait at each change,
  // so the confirmation follows the last exit without polling.
  boost::asio::awaitable<bool> terminate_and_confirm(boost::asio::any_io_executor executor,
                                                     std::chrono::milliseconds deadline) override;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::shared_ptr<platform::cgroup::CgroupJanitor> janitor_;
  Files files_;
  boost::asio::any_io_executor executor_;  // where the janitor waits for the group
};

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
  SpawnResult spawn_under_job(const CommandLine& command,
                              const boost::asio::any_io_executor& executor) override;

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
