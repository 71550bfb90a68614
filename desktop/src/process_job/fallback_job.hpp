#pragma once

#include "process_job/fallback_tree.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {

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

}  // namespace quillon::process_job
