/*
 * Translates termination kinds to and from their receipt text through one shared table, so the two
 * directions agree as long as each kind and each name has a single row.
 */
#include "lifecycle_diagnostics/web_process_termination.hpp"

#include <array>
#include <utility>

namespace quillon {
namespace {

constexpr std::array<std::pair<WebProcessTermination, std::string_view>, 5> kNames{{
    {WebProcessTermination::none, "none"},
    {WebProcessTermination::crashed, "crashed"},
    {WebProcessTermination::memory_limit, "memory_limit"},
    {WebProcessTermination::api, "api"},
    {WebProcessTermination::unknown, "unknown"},
}};

}  // namespace

std::string_view web_process_termination_name(WebProcessTermination kind) {
  for (const auto& [value, name] : kNames) {
    if (value == kind)
      return name;
  }
  return "unknown";
}

// Matching is case-sensitive: "crashed" gives its kind and "Crashed" gives nothing, while
// "unknown" is a valid name and not a failure.
std::optional<WebProcessTermination> web_process_termination_from_name(std::string_view name) {
  for (const auto& [value, known] : kNames) {
    if (known == name)
      return value;
  }
  return std::nullopt;
}

}  // namespace quillon
