#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

// The folder below the application data folder that holds the attachments,
// one folder per attachment id.
inline constexpr std::string_view kAttachmentsFolder = "generated-text-attachments";

// One path component made from page text: every character other than an
// ASCII letter, digit, "-", "_" or "." becomes "_" (one per character, also
// for each character outside ASCII), leading and trailing dots are removed,
// and `fallback` stands in when nothing is left. The result never holds a
// separator and is never "." or "..".
std::string safe_component(std::string_view text, std::string_view fallback);

// Where the attachment of this id and file name lives below `data_dir`.
std::filesystem::path attachment_path(const std::filesystem::path& data_dir,
                                      std::string_view attachment_id, std::string_view file_name);

// Writes the text as the attachment's whole content (creating its folder,
// replacing an earlier text; not atomic) and returns the file's metadata.
Result<nlohmann::ordered_json> write_attachment(const std::filesystem::path& data_dir,
                                                std::string_view attachment_id,
                                                std::string_view file_name,
                                                std::string_view content);

// The attachment's metadata followed by `content`, its text; the text must
// be valid UTF-8.
Result<nlohmann::ordered_json> read_attachment(const std::filesystem::path& data_dir,
                                               std::string_view attachment_id,
                                               std::string_view file_name);

// Deletes the attachment's file; one that does not exist counts as removed.
// Its folder stays.
Status remove_attachment(const std::filesystem::path& data_dir, std::string_view attachment_id,
                         std::string_view file_name);

}  // namespace quillon
