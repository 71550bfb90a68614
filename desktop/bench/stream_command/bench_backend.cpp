#include "bench_backend.hpp"

#include <chrono>
#include <thread>

#include "core/uuid.hpp"
#include "platform/cgroup_tree.hpp"
#include "process_job/cgroup_backend.hpp"

namespace quillon::bench {
namespace {

namespace cgroup = platform::cgroup;

// A new empty group below the program's own, named for this run.
std::optional<std::string> make_run_group() {
  auto own = cgroup::find_own_group();
  if (!own)
    return std::nullopt;
  const std::string directory =
      own->directory + "/quillon-bench-" + Uuid::new_v4().simple().substr(0, 12);
  auto made = cgroup::make_group(directory);
  if (!made || !*made)
    return std::nullopt;
  return directory;
}

}  // namespace

BenchBackend::BenchBackend() {
  process_job::ProcessJobBackend& chosen = process_job::system_backend();
  backend_ = &chosen;
  if (chosen.name() != "cgroup")
    return;
  run_group_ = make_run_group();
  if (!run_group_)
    return;
  if (auto opened = process_job::CgroupBackend::open(*run_group_)) {
    own_ = std::move(*opened);
    backend_ = own_.get();
  }
}

BenchBackend::~BenchBackend() {
  own_.reset();
  if (!run_group_)
    return;
  static_cast<void>(cgroup::kill_group(*run_group_));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto events = cgroup::open_events(*run_group_);
    auto populated = events ? cgroup::read_populated(events->get()) : Result<bool>(false);
    if (!populated || !*populated)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static_cast<void>(cgroup::remove_group(*run_group_));
}

std::string BenchBackend::description() const {
  std::string text(backend_->name());
  if (own_)
    text += ", command groups below " + *run_group_;
  return text;
}

}  // namespace quillon::bench
