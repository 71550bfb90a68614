#include "platform/linux/process_job/system_backend.hpp"
#include "platform/linux/process_job/cgroup_backend.hpp"
#include "platform/linux/process_job/cgroup_scope.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"
#include "platform/linux/process_job/fallback_backend.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/logging.hpp"
#include "process_job/process_job.hpp"

namespace quillon::process_job {
namespace {

namespace cgroup = platform::cgroup;

// How long the service manager may take to create the scope.
constexpr std::chrono::milliseconds kScopeRequestLimit{5000};

// The application's group, when it is ours to divide (see the header).
// `delegated`: the service manager has just confirmed a delegated scope.
Result<std::unique_ptr<CgroupBackend>> own_group_backend(bool delegated) {
  auto own = cgroup::find_own_group();
  if (!own) {
    return fail(own.error());
  }
  if (!delegated && own->path != "/" && cgroup::systemd_is_running() &&
      !cgroup::is_delegated(own->directory)) {
    return fail("the service manager has not delegated " + own->directory);
  }
  return CgroupBackend::open(own->directory);
}

Result<std::unique_ptr<CgroupBackend>> delegated_scope_backend() {
  const std::string unit = fmt::format("quillon-desktop-{}.scope", cgroup::own_process_id());
  if (auto scope = cgroup::request_delegated_scope(std::nullopt, unit, cgroup::own_process_id(),
                                                   kScopeRequestLimit);
      !scope) {
    return fail("no delegated scope: " + scope.error());
  }
  auto own = cgroup::find_own_group();
  if (!own || !own->path.ends_with("/" + unit)) {
    return fail("the application is not in " + unit + " after the service manager created it");
  }
  return own_group_backend(true);
}

}  // namespace

std::unique_ptr<ProcessJobBackend> choose_linux_backend() {
  auto backend = own_group_backend(false);
  if (!backend && cgroup::systemd_is_running()) {
    const std::string first_reason = backend.error();
    backend = delegated_scope_backend();
    if (!backend) {
      backend = fail(first_reason + "; " + backend.error());
    }
  }
  if (backend) {
    log::app().info("Process-tree control: each command runs in its own cgroup under {}",
                    (*backend)->parent_directory());
    return std::move(*backend);
  }
  log::app().warn(
      "Process-tree control: no cgroup v2 group to divide ({}); commands run in process groups, "
      "found through the process table",
      backend.error());
  return std::make_unique<FallbackBackend>();
}

}  // namespace quillon::process_job

#if defined(__linux__)
#endif

namespace quillon::process_job {

ProcessJobBackend& system_backend() {
  // Chosen once, on first use; a function-local static is initialised by
  // exactly one thread while any others wait. Never destroyed: commands may
  // still be stopping while the program exits.
  static ProcessJobBackend* const backend = [] {
#if defined(__linux__)
    return choose_linux_backend().release();
#else
#error "process-tree control has no backend for this platform"
#endif
  }();
  return *backend;
}

}  // namespace quillon::process_job
