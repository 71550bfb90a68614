#include <memory>

#include "core/logging.hpp"
#include "process_job/process_job.hpp"

#if defined(__linux__)
#include "process_job/linux_backend_choice.hpp"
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
