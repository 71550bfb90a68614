#pragma once

#include <memory>
#include <string>

#include "platform/cgroup_janitor.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

// One command's cgroup. Destroying it leaves the processes alone; the group
// is removed now if it is empty, otherwise by the janitor once it empties.
class CgroupJob final : public StreamJob {
 public:
  CgroupJob(std::string directory, std::shared_ptr<platform::cgroup::CgroupJanitor> janitor);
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
};

}  // namespace quillon::process_job
