#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/cgroup_janitor.hpp"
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
  static Result<Files> open_files(const std::string& directory);

  CgroupJob(std::string directory, std::shared_ptr<platform::cgroup::CgroupJanitor> janitor,
            Files files);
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
};

}  // namespace quillon::process_job
