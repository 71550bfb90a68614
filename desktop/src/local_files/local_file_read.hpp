#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

// A preview holds at most this many bytes; a file of exactly this size is
// allowed.
inline constexpr std::size_t kPreviewLimitBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kPreviewTooLarge = "File exceeds preview limit";

// The content object of a granted file for a preview: its metadata (`path`
// as the page gave it) followed by `base64`, the bytes in standard base64.
// Refused without reading when the file is larger than the limit, and when
// more than the limit could be read (the file grew meanwhile).
Result<nlohmann::ordered_json> read_preview(std::string path, const std::filesystem::path& file);

// The same for the whole file, of any size. The file is read in pieces that
// are encoded as they arrive, so at no time does the read hold more than the
// base64 text and one piece of the file.
Result<nlohmann::ordered_json> read_whole(std::string path, const std::filesystem::path& file);

}  // namespace quillon
