/*
 * Decides whether the scheduled update check is due and keeps the time of the last one in a small
 * text file. The read result is passed on as it is, error included, so the decision itself touches
 * neither disk nor clock. Unreadable or malformed records lean towards checking again.
 */
#include "updates/last_check_record.hpp"

#include <charconv>
#include <cstdint>
#include <span>
#include <string>

#include "core/logging.hpp"
#include "platform/file.hpp"

namespace quillon {
namespace {

// The recorded seconds; 0 for anything that is not a plain decimal number.
std::uint64_t recorded_seconds(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos)
    return 0;
  // The search above found a character to keep, so the last one exists too: " 42\n" gives first 1,
  // last 2 and the text "42".
  text = text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
  if (text.starts_with('+'))
    text.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Stopping before the end refuses "12x"; a minus sign or a number beyond 64 bits sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return 0;
  return seconds;
}

}  // namespace

bool scheduled_check_due(const Result<std::string>& record,
                         std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Tested before the record, so even an unreadable record starts no check under such a clock.
  if (since_epoch < 0)
    return false;
  if (!record)
    return true;
  const auto current = static_cast<std::uint64_t>(since_epoch);
  const std::uint64_t recorded = recorded_seconds(*record);
  // A record from the future counts as 0 elapsed, since the unsigned subtraction would wrap to a
  // huge age. With 1000000 recorded, 1086399 is not due and 1086400 is.
  const std::uint64_t elapsed = current > recorded ? current - recorded : 0;
  return elapsed >= static_cast<std::uint64_t>(kDailyCheckInterval.count());
}

Result<std::string> read_last_check_record(const std::filesystem::path& data_dir) {
  auto text = platform::read_small_file(data_dir / kLastUpdateCheckFileName, 4096);
  if (!text)
    return fail(text.error().message());
  return std::move(*text);
}

void record_check_time(const std::filesystem::path& data_dir,
                       std::chrono::system_clock::time_point now) {
  // A folder that cannot be made is left for the write below to report.
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string text = std::to_string(seconds);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  // Replaced whole, so a reader never sees a part of a number.
  if (auto written =
          platform::write_file_atomically(data_dir / kLastUpdateCheckFileName, bytes,
                                          {.prefix = ".last_update_check-", .suffix = ".tmp"});
      !written) {
    log::app().warn("Failed to save update check timestamp: {}", written.error().message());
  }
}

}  // namespace quillon
