/*
 * Keeps one on/off flag as a small JSON file in the application data folder. Reading has no error
 * result: each check that fails yields true. Saving splits a failure in two, a reason for the log
 * and one fixed text for the caller.
 */
#include "keep_awake/keep_awake_setting.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "platform/file.hpp"

namespace quillon {
namespace {

// The file is a few bytes; anything much larger is not ours.
constexpr std::size_t kLongestSettingFile = 256;

spdlog::logger& keep_awake_log() {
  return log::logger(log::kKeepAwake);
}

Status fail_to_save(std::string_view reason) {
  keep_awake_log().warn("Desktop keep-awake setting not saved ({})", reason);
  return fail(std::string(kKeepAwakeSaveFailed));
}

}  // namespace

bool read_keep_awake_setting(const std::filesystem::path& data_dir) {
  const auto text = platform::read_small_file(data_dir / kKeepAwakeFileName, kLongestSettingFile);
  if (!text)
    return true;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // takes the next exit.
  const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object())
    return true;
  const auto enabled = parsed.find("enabled");
  // The type is checked because get<bool> throws on other types; {"enabled":0} therefore reads as
  // true, not false.
  if (enabled == parsed.end() || !enabled->is_boolean())
    return true;
  return enabled->get<bool>();
}

Status save_keep_awake_setting(const std::optional<std::filesystem::path>& data_dir, bool enabled) {
  if (!data_dir)
    return fail_to_save("unavailable");
  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  if (error) {
    keep_awake_log().debug("Desktop keep-awake folder not created: {}", error.message());
    return fail_to_save("save_failed");
  }
  const std::string text = nlohmann::json{{"enabled", enabled}}.dump();
  // This is only a view, so `text` has to live until the write returns.
  const auto bytes = std::as_bytes(std::span(text));
  const platform::OsStatus written = platform::write_file_atomically(
      *data_dir / kKeepAwakeFileName,
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      {.prefix = ".keep-awake-", .suffix = ".tmp"});
  if (!written) {
    keep_awake_log().debug("Desktop keep-awake setting file not written: {}",
                           written.error().message());
    return fail_to_save("save_failed");
  }
  return {};
}

}  // namespace quillon
