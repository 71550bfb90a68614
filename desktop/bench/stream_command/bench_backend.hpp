#pragma once

#include <memory>
#include <optional>
#include <string>

#include "process_job/process_job.hpp"
#include "scratch_cgroup.hpp"

namespace quillon::bench {

// The process backend the application would use on this machine, for the
// benchmark's commands. When that is the cgroup backend, its command groups
// are made below a group made for this run instead of directly below the
// program's own group, and that group goes (with anything left in it killed)
// with this object; otherwise the product's own choice is used as it is.
class BenchBackend {
 public:
  BenchBackend();
  BenchBackend(const BenchBackend&) = delete;
  BenchBackend& operator=(const BenchBackend&) = delete;

  process_job::ProcessJobBackend& backend() { return *backend_; }
  // What runs the commands, for the report.
  std::string description() const;

 private:
  // Declared before the backend that uses it, so it goes after it.
  std::optional<testing::ScratchCgroup> run_group_;
  std::unique_ptr<process_job::ProcessJobBackend> own_;  // below run_group_
  process_job::ProcessJobBackend* backend_ = nullptr;
};

}  // namespace quillon::bench
