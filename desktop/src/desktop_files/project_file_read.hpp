#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "desktop_files/desktop_file_request.hpp"

namespace quillon {

// The limits a read uses when the request names none: 1 MiB each.
inline constexpr std::uint64_t kDefaultMaxFullBytes = 1048576;
inline constexpr std::uint64_t kDefaultMaxResultBytes = 1048576;

// Answers a read request: the too-large answer {path, sizeBytes, totalLines,
// tooLarge} or the content {path, sizeBytes, totalLines, startLine, content,
// truncated}. Neither counting nor reading holds more of the file in memory
// than one block and the content the result limit allows.
Result<nlohmann::ordered_json> read_project_file(const FileReadRequest& request);

// The number of lines of a file: its line-feed bytes, plus one when it is
// not empty and does not end in a line feed. Reads 64 KiB blocks. Fails with
// "Open error: " or "Read error: " and the system's text.
Result<std::uint64_t> count_file_lines(const std::filesystem::path& path);

// Appends the lossy UTF-8 decoding of `bytes` to `content` for as long as
// `content` stays within `limit` bytes: a well-formed run that does not fit
// is cut at the last character boundary within the limit, and an ill-formed
// sequence becomes U+FFFD only if its three bytes still fit. Returns whether
// everything was appended. `cut_short` says the bytes are the start of a
// longer line: an unfinished sequence at their end is then not decoded, and
// the line never counts as appended whole.
bool append_lossy_within(std::string& content, std::string_view bytes, std::size_t limit,
                         bool cut_short);

}  // namespace quillon
