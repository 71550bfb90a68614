#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillon {

// The longest base64 text a binary save accepts, checked before decoding.
inline constexpr std::size_t kMaxReportBase64Chars = 24u * 1024 * 1024;
inline constexpr std::string_view kInvalidFilename = "Invalid filename";

// The final component of the name the page proposes; directory parts are
// dropped, never used. Both "/" and "\" separate components, so a name made
// on another system loses its folders too. Nothing when there is no final
// component (empty, ".", a name ending in "..", only separators) or the name
// holds a NUL.
std::optional<std::string> proposed_file_name(std::string_view filename);

// The bytes of a binary save: "Report is too large" above the limit (before
// any decoding), "Invalid report encoding" when the text is not strict
// standard base64.
Result<std::vector<std::uint8_t>> decode_report(std::string_view content_base64);

// Writes the bytes to the chosen destination so that a reader sees either
// the old file or the whole new one: a temporary ".verdane-save-<uuid>.tmp"
// in the destination's folder, flushed, then renamed over the destination.
// The temporary file is removed on every failure. Fails with "Destination
// has no directory" for a destination without a folder, else with the
// system's text.
Status save_atomically(const std::filesystem::path& destination,
                       std::span<const std::uint8_t> bytes);

}  // namespace quillon
