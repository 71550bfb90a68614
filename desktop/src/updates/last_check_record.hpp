#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// The time of the last automatic update check, kept in the data folder as
// decimal seconds since 1970 without a line break.
inline constexpr std::string_view kLastUpdateCheckFileName = "last_update_check";
// How long after the last automatic check the next one is due.
inline constexpr std::chrono::seconds kDailyCheckInterval{86400};

// Whether the hourly wake-up runs a scheduled check: when the record cannot
// be read (`record` holds the error), or at least a day has passed since the
// recorded time. Text that is not a plain decimal number (white space
// trimmed, one leading "+" allowed) counts as 0; a clock before 1970 never
// checks.
bool scheduled_check_due(const Result<std::string>& record,
                         std::chrono::system_clock::time_point now);

// Reads the record; the error is the reason it could not be.
Result<std::string> read_last_check_record(const std::filesystem::path& data_dir);

// Writes `now` over the record (creating its folder); a failure is logged
// as a warning and otherwise ignored.
void record_check_time(const std::filesystem::path& data_dir,
                       std::chrono::system_clock::time_point now);

}  // namespace quillon
