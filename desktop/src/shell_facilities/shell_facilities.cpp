/*
 * Builds the complete table of facility calls by letting each group append its entries to one
 * vector, and answers whether a name is in that table. It also holds the small helpers the groups
 * share for synchronous entries, integer arguments and error texts.
 */
#include "shell_facilities/shell_facilities.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "shell_facilities/facility_calls.hpp"

namespace quillon {
namespace facilities {

CommandEntry sync_call(std::string_view name, SyncCommand run) {
  return CommandEntry{std::string(name), std::move(run)};
}

ArgumentReader::Decoded<std::int64_t> integer_argument(CommandInvocation& call,
                                                       std::string_view key, std::int64_t low,
                                                       std::int64_t high, std::int64_t fallback) {
  const ArgumentReader reader(call);
  const auto found = call.args.find(key);
  if (found == call.args.end() || found->is_null())
    return fallback;
  const auto out_of_range = [&] {
    return std::unexpected(
        reader.invalid(key, fmt::format("expected an integer from {} to {}", low, high)));
  };
  // The JSON library stores parsed non-negative integers as unsigned. Comparing before the cast
  // matters: 18446744073709551615 would turn into -1 as a signed value, but here it exceeds `high`
  // and is refused.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(high))
      return out_of_range();
    return static_cast<std::int64_t>(value);
  }
  // A number written with a fraction, even 3.0, is a float to the library and is refused as the
  // wrong type.
  if (!found->is_number_integer())
    return std::unexpected(reader.invalid(key, invalid_type_reason(*found, "an integer")));
  const auto value = found->get<std::int64_t>();
  if (value < low || value > high)
    return out_of_range();
  return value;
}

nlohmann::ordered_json shell_failure(std::string_view what, std::string_view detail) {
  return fmt::format("{}: {}", what, detail);
}

}  // namespace facilities

std::vector<CommandEntry> shell_facility_calls() {
  std::vector<CommandEntry> calls;
  facilities::add_opener_calls(calls);
  facilities::add_window_calls(calls);
  facilities::add_application_calls(calls);
  facilities::add_event_calls(calls);
  facilities::add_process_calls(calls);
  facilities::add_dialog_calls(calls);
  facilities::add_updater_calls(calls);
  return calls;
}

bool is_shell_facility(std::string_view name) {
  // Built on the first call and kept, so the table is not rebuilt for each lookup. The names come
  // from the table itself, which keeps both in step.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const CommandEntry& entry : shell_facility_calls())
      all.push_back(entry.name);
    // binary_search below needs the names in this order.
    std::ranges::sort(all);
    return all;
  }();
  return std::ranges::binary_search(names, name, std::less<>());
}

}  // namespace quillon
