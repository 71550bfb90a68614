/*
 * Brackets a run with two receipt writes: start-up consumes the previous receipt and writes one
 * marked as not clean, and the exit step overwrites that one as clean. A run that dies in between
 * leaves the first, which the next start classifies as unclean.
 */
#include "lifecycle_diagnostics/lifecycle_steps.hpp"

#include <memory>

#include "core/logging.hpp"
#include "lifecycle_diagnostics/read_previous_receipt.hpp"
#include "lifecycle_diagnostics/write_receipt.hpp"

namespace quillon {

void start_lifecycle_diagnostics(ManagedState& state,
                                 const std::optional<std::filesystem::path>& data_dir,
                                 const std::string& launch_id) {
  // Must come before the write below: both use the same file name, so the reverse order would read
  // back this run's own receipt.
  const PreviousRun previous = read_previous_receipt(data_dir);
  auto diagnostics = std::make_shared<LifecycleDiagnostics>(launch_id, data_dir, previous);
  if (!write_receipt(*diagnostics, false, WebProcessTermination::none)) {
    log::logger(log::kLifecycle).warn("Native lifecycle receipt unavailable; continuing startup");
  }
  state.manage<LifecycleDiagnostics>(std::move(diagnostics));
}

void record_lifecycle_clean_exit(const ManagedState& state) {
  const auto diagnostics = state.get<LifecycleDiagnostics>();
  if (!diagnostics)
    return;
  const bool written = diagnostics->with_current_web_process_termination(
      [&](WebProcessTermination current) { return write_receipt(*diagnostics, true, current); });
  if (!written) {
    log::logger(log::kLifecycle).warn("Native lifecycle receipt could not record a clean exit");
  }
}

}  // namespace quillon
