#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"

namespace quillon {

// The receipt a run leaves in `native-lifecycle.json`: who wrote it and
// whether that run got as far as a clean exit.
struct LifecycleReceipt {
  std::string launch_id;  // 32 lowercase hex digits
  bool clean_exit = false;
  WebProcessTermination web_process_termination = WebProcessTermination::none;
};

// The file name of the receipt inside the application data directory.
inline constexpr std::string_view kReceiptFileName = "native-lifecycle.json";

// A receipt file larger than this was not written by this program.
inline constexpr std::size_t kMaxReceiptBytes = 256;

// The compact JSON text of a receipt, members in their fixed order:
// {"version":1,"launchId":"…","cleanExit":false,"webProcessTermination":"none"}.
std::string serialize_receipt(const LifecycleReceipt& receipt);

// Reads a receipt strictly: one JSON object with exactly the four members
// (none missing, none extra, none twice), each of its type, a known
// termination name, `version` 1, a `launchId` of 32 characters from 0-9 and
// a-f, and nothing but white space after the object. Anything else is not a
// receipt of this program and yields nothing.
std::optional<LifecycleReceipt> parse_receipt(std::string_view text);

// Classifies how the previous run ended from the receipt it left in the
// application data directory, and consumes that receipt: a valid one is
// deleted after reading, an unusable one is deleted so that it does not keep
// reporting "unknown". Called once at start-up, before this run writes its own.
// Never fails; every problem is the classification "unknown".
PreviousRun read_previous_receipt(const std::optional<std::filesystem::path>& data_dir);

// Writes this run's receipt into the application data directory, so that a
// reader sees either the previous receipt or the whole new one. Returns
// whether it was written; every failure (no data directory, a folder that
// cannot be created, a write, flush or rename that fails) is false.
bool write_receipt(const LifecycleDiagnostics& diagnostics, bool clean_exit,
                   WebProcessTermination web_process_termination);

}  // namespace quillon
