/*
 * Loads and stores the keep-awake flag as a JSON file, using the standard file streams for reading
 * and an atomic write for saving. Reading narrows down step by step, from file type to size,
 * content and JSON shape, and the first step that fails answers true. Saving stops at the first
 * failure, logs it and returns a fixed text. No state is kept between calls.
 */
#include "keep_awake/keep_awake_setting_file.hpp"

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file_write.hpp"
#include "core/logging.hpp"

namespace quillon {
namespace {

// The file is a few bytes; anything much larger is not ours.
constexpr std::uintmax_t kLongestSettingFile = 256;

spdlog::logger& keep_awake_log() {
  return log::logger(log::kKeepAwake);
}

Status fail_to_save(std::string_view reason) {
  keep_awake_log().warn("Desktop keep-awake setting not saved ({})", reason);
  return fail(std::string(kKeepAwakeSaveFailed));
}

}  // namespace

bool read_keep_awake_setting(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kKeepAwakeFileName;
  std::error_code error;
  // The error_code overloads report failure without throwing, so a missing file or an unreadable
  // folder ends in the default.
  if (!std::filesystem::is_regular_file(file, error) || error)
    return true;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kLongestSettingFile)
    return true;

  std::ifstream in(file, std::ios::binary);
  if (!in)
    return true;
  // One byte more than allowed tells a file that grew since the size check.
  std::string text(kLongestSettingFile + 1, '\0');
  // A short read is the normal case: it sets the stream's fail bit, so the byte count decides, not
  // the stream state. The 16 bytes of {"enabled":true} shrink the 257-byte buffer to 16; a count
  // of 257 is refused below.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLongestSettingFile)
    return true;

  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object())
    return true;
  const auto enabled = parsed.find("enabled");
  // A missing member and one of another type, such as the string "false", both count as nothing
  // saved.
  if (enabled == parsed.end() || !enabled->is_boolean())
    return true;
  return enabled->get<bool>();
}

Status save_keep_awake_setting(const std::optional<std::filesystem::path>& data_dir, bool enabled) {
  if (!data_dir)
    return fail_to_save("unavailable");
  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  if (error) {
    // The system's message goes to the debug log only; the warning carries the short reason.
    keep_awake_log().debug("Desktop keep-awake folder not created: {}", error.message());
    return fail_to_save("save_failed");
  }
  const std::string text = nlohmann::json{{"enabled", enabled}}.dump();
  const auto bytes = std::as_bytes(std::span(text));
  const Status written = write_file_atomically(
      *data_dir / kKeepAwakeFileName,
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      {.prefix = ".keep-awake-", .suffix = ".tmp"});
  if (!written) {
    keep_awake_log().debug("Desktop keep-awake setting file not written: {}", written.error());
    return fail_to_save("save_failed");
  }
  return {};
}

}  // namespace quillon
