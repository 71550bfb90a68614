#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lifecycle_diagnostics/web_process_termination.hpp"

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

}  // namespace quillon
