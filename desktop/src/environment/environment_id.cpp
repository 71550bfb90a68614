/*
 * Returns the identifier stored in a data directory, creating the directory and the file when they
 * are missing. The answer is read back from the file even right after creating it, so a process
 * that lost the race to create it returns the stored identifier and not the one it generated.
 */
#include "environment/environment_id.hpp"

#include <cstdint>
#include <span>
#include <system_error>

#include "platform/file.hpp"
#include "core/uuid.hpp"
#include "platform/app_data_dir.hpp"

namespace quillon {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// An identifier file is a UUID and a line end; anything far larger is not one.
constexpr std::size_t kLongestIdentifierFile = 4096;

// The result is a view into `text`, so the caller's string must outlive it. For " ab\n" first is 1
// and last is 2, which gives the two characters "ab"; blank input gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

Result<std::string> read_identifier(const std::filesystem::path& path) {
  const auto text = platform::read_small_file(path, kLongestIdentifierFile);
  if (!text)
    return fail(text.error().message());
  const Result<Uuid> uuid = Uuid::parse(trim(*text));
  if (!uuid)
    return fail(uuid.error());
  if (uuid->version() != 4)
    return fail("Invalid environment identity version");
  // Formats the parsed value instead of returning the file's text, so white space around the
  // identifier never reaches the caller.
  return uuid->hyphenated();
}

// Writes a fresh identifier under a temporary name and links it into place,
// which never replaces an identifier another process has put there first.
Status create_identifier(const std::filesystem::path& path) {
  const std::string identifier = Uuid::new_v4().hyphenated();
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size());
  const auto created =
      platform::create_file_once(path, bytes, {.prefix = ".environment-id-", .suffix = ""});
  if (!created)
    return fail(created.error().message());
  return {};
}

}  // namespace

Result<std::string> environment_id_in(const std::filesystem::path& data_dir) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error)
    return fail(error.message());

  const std::filesystem::path path = data_dir / kEnvironmentIdFileName;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before `error`, because a missing file may set the error code as well, and here it
  // means a first run and not a failure.
  if (status.type() == std::filesystem::file_type::not_found) {
    if (Status created = create_identifier(path); !created)
      return fail(created.error());
  } else if (error) {
    return fail(error.message());
  } else if (status.type() == std::filesystem::file_type::directory) {
    return fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  return read_identifier(path);
}

Result<std::string> environment_id() {
  const auto data_dir = platform::application_data_dir();
  if (!data_dir)
    return fail(data_dir.error());
  return environment_id_in(*data_dir);
}

}  // namespace quillon
