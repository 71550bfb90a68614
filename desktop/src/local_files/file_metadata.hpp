#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

inline constexpr std::string_view kNotAFile = "Selected path is not a file";

// The media type of a file, from the extension of its final component (the
// text after the last dot, lower-cased in ASCII); "application/octet-stream"
// for no extension or one not in the table.
std::string_view media_type_for(const std::filesystem::path& path);

// The final component of the path as text; "file" when there is none or it
// is not valid UTF-8.
std::string display_name_of(const std::filesystem::path& path);

// Whole milliseconds since 1970-01-01 UTC, truncated; 0 before 1970.
std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point time);

// The metadata object of the file at `file` (path, name, mediaType, size,
// lastModified, in that order), with `path` the text the caller was given.
// Fails with "Metadata error: " and the system's text when the file cannot
// be examined, and with "Selected path is not a file" for anything that is
// not a regular file (a folder, a link, a pipe or a device).
Result<nlohmann::ordered_json> file_metadata(std::string path, const std::filesystem::path& file);

}  // namespace quillon
