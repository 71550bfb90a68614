#pragma once

#include <memory>
#include <optional>
#include <string>

#include "process_job/process_job.hpp"

namespace quillon::bench {

// The process backend the application would use on this machine, for the
// benchmark's commands. When that is the cgroup backend, its command groups
// are made below a group named for this run instead of directly below the
// program's own group, and that group is removed (with anything left in it
// killed) when this object goes; otherwise the product's own choice is used
// as it is.
class BenchBackend {
 public:
  BenchBackend();
  BenchBackend(const BenchBackend&) = delete;
  BenchBackend& operator=(const BenchBackend&) = delete;
  ~BenchBackend();

  process_job::ProcessJobBackend& backend() { return *backend_; }
  // What runs the commands, for the report.
  std::string description() const;

 private:
  std::optional<std::string> run_group_;
  std::unique_ptr<process_job::ProcessJobBackend> own_;  // below run_group_
  process_job::ProcessJobBackend* backend_ = nullptr;
};

}  // namespace quillon::bench
