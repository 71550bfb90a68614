/*
 * Builds the JSON metadata of one file from its path and a few file system queries. The path is
 * examined first and anything but a regular file is refused; then size and write time are read.
 * Name and media type come from the path text alone, without opening the file. A failed query
 * becomes error text in the Result.
 */
#include "local_files/file_metadata.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "core/utf8.hpp"

namespace quillon {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are written in lower case without the dot, because only the file's side of the
// comparison is folded. Keep the array size equal to the number of rows: a larger one adds rows
// with an empty extension, which a name ending in a dot would match.
constexpr std::array<MediaType, 23> kMediaTypes{{
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"ts", "text/typescript"},
    {"tsx", "text/typescript"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"css", "text/css"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

constexpr std::string_view kOctetStream = "application/octet-stream";

// Folds only A to Z, independent of the locale; bytes of non-ASCII characters are compared
// unchanged. `lower` must already be in lower case.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

}  // namespace

std::string_view media_type_for(const std::filesystem::path& path) {
  // The final component as the file system spells it: "archive.tar.gz" has
  // the extension "gz", ".md" the extension "md".
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return kOctetStream;
  // In "Report.PDF" the dot is at 6, so the extension is "PDF" and matches "pdf". The view points
  // into `name`, which outlives the loop.
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  for (const MediaType& entry : kMediaTypes) {
    if (equals_ascii_lower(extension, entry.extension))
      return entry.type;
  }
  return kOctetStream;
}

std::string display_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // The name goes into JSON, which must be UTF-8, while a POSIX file name may hold other bytes.
  // The name is empty for a path ending in a slash.
  if (name.empty() || !is_valid_utf8(name))
    return "file";
  return name;
}

std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  // Tested before the cast, since a negative count made unsigned would become a huge number.
  if (since_epoch.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Result<nlohmann::ordered_json> file_metadata(std::string path, const std::filesystem::path& file) {
  std::error_code error;
  // Does not follow links, so a link is refused below as not regular even when it points to a
  // regular file.
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  if (error)
    return fail("Metadata error: " + error.message());
  if (!std::filesystem::exists(status)) {
    return fail("Metadata error: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (!std::filesystem::is_regular_file(status))
    return fail(std::string(kNotAFile));
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error)
    return fail("Metadata error: " + error.message());
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(file, error);
  if (error)
    return fail("Metadata error: " + error.message());
  nlohmann::ordered_json metadata;
  metadata["path"] = std::move(path);
  metadata["name"] = display_name_of(file);
  metadata["mediaType"] = media_type_for(file);
  metadata["size"] = static_cast<std::uint64_t>(size);
  metadata["lastModified"] = unix_milliseconds(std::chrono::file_clock::to_sys(written));
  return metadata;
}

}  // namespace quillon
