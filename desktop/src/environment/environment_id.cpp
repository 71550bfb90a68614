#include "environment/environment_id.hpp"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <span>
#include <system_error>

#include "core/atomic_file_write.hpp"
#include "core/uuid.hpp"
#include "platform/app_data_dir.hpp"

namespace quillon {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string os_error_text(int error, std::string_view fallback) {
  if (error == 0)
    return std::string(fallback);
  return std::generic_category().message(error);
}

Result<std::string> read_text(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(os_error_text(errno, "could not open environment-id"));
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  // The stream turns a failed read into its bad state; errno still names it.
  if (in.bad())
    return fail(os_error_text(errno, "could not read environment-id"));
  return content;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

Result<std::string> read_identifier(const std::filesystem::path& path) {
  const Result<std::string> text = read_text(path);
  if (!text)
    return fail(text.error());
  const Result<Uuid> uuid = Uuid::parse(trim(*text));
  if (!uuid)
    return fail(uuid.error());
  if (uuid->version() != 4)
    return fail("Invalid environment identity version");
  return uuid->hyphenated();
}

// Writes a fresh identifier under a temporary name and links it into place,
// which never replaces an identifier another process has put there first.
Status create_identifier(const std::filesystem::path& path) {
  const std::string identifier = Uuid::new_v4().hyphenated();
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size());
  const auto created = create_file_once(path, bytes, {.prefix = ".environment-id-", .suffix = ""});
  if (!created)
    return fail(created.error());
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
