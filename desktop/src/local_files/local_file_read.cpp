#include "local_files/local_file_read.hpp"

#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

#include "core/encoding.hpp"
#include "local_files/file_metadata.hpp"
#include "local_files/selected_local_files.hpp"
#include "platform/file.hpp"

namespace quillon {
namespace {

// Pieces of the full read: a multiple of 3 bytes, so that their base64 texts
// join without padding in between.
constexpr std::size_t kReadPieceBytes = 3u << 20;

std::size_t base64_length(std::uint64_t bytes) {
  return static_cast<std::size_t>((bytes + 2) / 3 * 4);
}

}  // namespace

Result<nlohmann::ordered_json> read_preview(std::string path, const std::filesystem::path& file) {
  Result<nlohmann::ordered_json> content = file_metadata(std::move(path), file);
  if (!content)
    return content;
  if ((*content)["size"].get<std::uint64_t>() > kPreviewLimitBytes)
    return fail(std::string(kPreviewTooLarge));
  platform::OsResult<std::string> bytes = platform::read_small_file(file, kPreviewLimitBytes);
  if (!bytes) {
    const std::error_code error = bytes.error();
    if (error == std::errc::file_too_large)
      return fail(std::string(kPreviewTooLarge));
    // The file went away or was replaced by something that cannot be read
    // as a file between the grant check and the open.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::permission_denied ||
        error == std::errc::not_a_directory || error == std::errc::is_a_directory ||
        error == std::errc::too_many_symbolic_link_levels || error == std::errc::invalid_argument)
      return fail(std::string(kNoLongerAvailable));
    return fail("Could not read file");
  }
  (*content)["base64"] =
      encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  return content;
}

Result<nlohmann::ordered_json> read_whole(std::string path, const std::filesystem::path& file) {
  Result<nlohmann::ordered_json> content = file_metadata(std::move(path), file);
  if (!content)
    return content;
  std::string base64;
  base64.reserve(base64_length((*content)["size"].get<std::uint64_t>()));
  const platform::OsStatus read = platform::read_file_in_chunks(
      file, kReadPieceBytes,
      [&base64](std::span<const std::uint8_t> piece) { base64 += encode_base64(piece); });
  if (!read)
    return fail("Read error: " + read.error().message());
  (*content)["base64"] = std::move(base64);
  return content;
}

}  // namespace quillon
