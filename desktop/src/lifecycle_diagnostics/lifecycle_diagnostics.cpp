/*
 * Names the ways a run can end and keeps the receipt that tells the next start about this one.
 * Start-up reads the old receipt, writes one without a clean exit and registers the shared
 * diagnostics; exit fetches that object and rewrites the receipt as clean. A run that dies in
 * between leaves the unclean one behind.
 */
#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"

#include <array>
#include <memory>

#include "core/logging.hpp"
#include "lifecycle_diagnostics/lifecycle_receipt.hpp"

namespace quillon {
namespace {

// Both lookups use this table, so a name that is written can be read back. A new kind needs a row
// here and a larger array size.
constexpr std::array<std::pair<WebProcessTermination, std::string_view>, 5> kTerminationNames{{
    {WebProcessTermination::none, "none"},
    {WebProcessTermination::crashed, "crashed"},
    {WebProcessTermination::memory_limit, "memory_limit"},
    {WebProcessTermination::api, "api"},
    {WebProcessTermination::unknown, "unknown"},
}};

}  // namespace

std::string_view previous_exit_name(PreviousExit exit) {
  switch (exit) {
    case PreviousExit::clean:
      return "clean";
    case PreviousExit::unclean:
      return "unclean";
    case PreviousExit::none:
      return "none";
    case PreviousExit::unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view web_process_termination_name(WebProcessTermination kind) {
  for (const auto& [value, name] : kTerminationNames) {
    if (value == kind)
      return name;
  }
  return "unknown";
}

std::optional<WebProcessTermination> web_process_termination_from_name(std::string_view name) {
  for (const auto& [value, known] : kTerminationNames) {
    if (known == name)
      return value;
  }
  return std::nullopt;
}

void start_lifecycle_diagnostics(ManagedState& state,
                                 const std::optional<std::filesystem::path>& data_dir,
                                 const std::string& launch_id) {
  // Must come before write_receipt, which puts this run's receipt at the same path.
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
  // The lock is held during the file write, so the callback must use the value passed in: calling
  // current_web_process_termination there would lock the same mutex twice.
  const bool written = diagnostics->with_current_web_process_termination(
      [&](WebProcessTermination current) { return write_receipt(*diagnostics, true, current); });
  if (!written) {
    log::logger(log::kLifecycle).warn("Native lifecycle receipt could not record a clean exit");
  }
}

}  // namespace quillon
