#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon {

// How a run's web process ended, as written in the lifecycle receipt.
enum class WebProcessTermination : std::uint8_t { none, crashed, memory_limit, api, unknown };

// "none", "crashed", "memory_limit", "api" or "unknown".
std::string_view web_process_termination_name(WebProcessTermination kind);

// The kind with this exact name; nothing for any other text.
std::optional<WebProcessTermination> web_process_termination_from_name(std::string_view name);

}  // namespace quillon
