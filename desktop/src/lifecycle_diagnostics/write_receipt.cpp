/*
 * Makes sure the data directory exists, turns the run's state into JSON text and replaces the
 * receipt through a temporary file in one step.
 */
#include "lifecycle_diagnostics/write_receipt.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "lifecycle_diagnostics/lifecycle_receipt.hpp"

namespace quillon {

bool write_receipt(const LifecycleDiagnostics& diagnostics, bool clean_exit,
                   WebProcessTermination web_process_termination) {
  const auto& data_dir = diagnostics.data_dir();
  if (!data_dir)
    return false;
  std::error_code error;
  // A directory that already exists leaves `error` clear, so a later write in the same run passes
  // too. The returned bool is false in that case, which is why the error code is tested.
  std::filesystem::create_directories(*data_dir, error);
  if (error)
    return false;

  const std::string text = serialize_receipt({.launch_id = diagnostics.launch_id(),
                                              .clean_exit = clean_exit,
                                              .web_process_termination = web_process_termination});
  // Only a view into `text`, which must stay alive until the write returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return platform::write_file_atomically(*data_dir / kReceiptFileName, bytes,
                                         {.prefix = ".native-lifecycle-", .suffix = ".tmp"})
      .has_value();
}

}  // namespace quillon
