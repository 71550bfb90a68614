/*
 * Starts from the system's backend and replaces it with one opened below the run's own group only
 * if that choice is cgroup and both group and backend can be had; otherwise the system's stays in
 * use.
 */
#include "bench_backend.hpp"

#include "platform/linux/process_job/cgroup_backend.hpp"

namespace quillon::bench {

BenchBackend::BenchBackend() {
  process_job::ProcessJobBackend& chosen = process_job::system_backend();
  backend_ = &chosen;
  if (chosen.name() != "cgroup")
    return;
  run_group_.emplace("quillon-bench");
  if (!run_group_->directory())
    return;
  if (auto opened = process_job::CgroupBackend::open(*run_group_->directory())) {
    own_ = std::move(*opened);
    backend_ = own_.get();
  }
}

std::string BenchBackend::description() const {
  std::string text(backend_->name());
  if (own_)
    text += ", command groups below " + *run_group_->directory();
  return text;
}

}  // namespace quillon::bench
