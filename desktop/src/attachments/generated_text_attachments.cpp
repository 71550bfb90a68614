/*
 * Keeps each attachment as one file at data folder, attachments folder, id and file name, and
 * offers writing, reading and removing it. The three operations build the path through the same
 * function, so the same id and name lead to the same file each time. Page text enters the path
 * only after it has been reduced to plain components. Errors come back as text with a prefix that
 * names the failed step.
 */
#include "attachments/generated_text_attachments.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <system_error>

#include "core/utf8.hpp"
#include "local_files/file_metadata.hpp"
#include "platform/file.hpp"

namespace quillon {
namespace {

bool is_kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

// For example "../etc" first becomes ".._etc" and then, without its leading dots, "_etc". The dots
// go last because replacement never adds one.
std::string safe_component(std::string_view text, std::string_view fallback) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte above 0x7F would be negative and the
    // comparison with 0xC0 below would fail.
    const auto c = static_cast<unsigned char>(text[i]);
    safe += is_kept(c) ? static_cast<char>(c) : '_';
    // One "_" per character: the continuation bytes of a UTF-8 sequence
    // belong to the character already replaced.
    if (c >= 0xC0) {
      // The bytes C3 A9 (one accented letter) give one "_": C3 is replaced and A9 is skipped. A
      // continuation byte with no lead byte before it is not skipped and gets its own "_".
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
        ++i;
    }
  }
  const std::size_t first = safe.find_first_not_of('.');
  // True for empty text and for text of dots only, such as "..".
  if (first == std::string::npos)
    return std::string(fallback);
  const std::size_t last = safe.find_last_not_of('.');
  // For ".._a.txt." first is 2 and last is 7, so six characters remain: "_a.txt".
  return safe.substr(first, last - first + 1);
}

std::filesystem::path attachment_path(const std::filesystem::path& data_dir,
                                      std::string_view attachment_id, std::string_view file_name) {
  return data_dir / kAttachmentsFolder / safe_component(attachment_id, "attachment") /
         safe_component(file_name, "pasted_content.txt");
}

Result<nlohmann::ordered_json> write_attachment(const std::filesystem::path& data_dir,
                                                std::string_view attachment_id,
                                                std::string_view file_name,
                                                std::string_view content) {
  const std::filesystem::path file = attachment_path(data_dir, attachment_id, file_name);
  std::error_code error;
  // The folder must exist before the file can be written. A folder that is already there is no
  // error, so a second write to the same attachment passes.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return fail("Directory error: " + error.message());
  const platform::OsStatus written = platform::replace_file_contents(
      file, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  if (!written)
    return fail("Write error: " + written.error().message());
  return file_metadata(file.string(), file);
}

Result<nlohmann::ordered_json> read_attachment(const std::filesystem::path& data_dir,
                                               std::string_view attachment_id,
                                               std::string_view file_name) {
  const std::filesystem::path file = attachment_path(data_dir, attachment_id, file_name);
  // The metadata object is made first and the text added to it afterwards, so "content" comes last
  // in the ordered JSON. If the metadata fails, its error is returned as it is.
  Result<nlohmann::ordered_json> attachment = file_metadata(file.string(), file);
  if (!attachment)
    return attachment;
  platform::OsResult<std::string> content =
      platform::read_small_file(file, std::numeric_limits<std::size_t>::max() - 1);
  if (!content)
    return fail("Read error: " + content.error().message());
  // Checked before the text enters the JSON object, because nlohmann::json throws by default when
  // it serializes a string that is not valid UTF-8.
  if (!is_valid_utf8(*content))
    return fail("Read error: stream did not contain valid UTF-8");
  (*attachment)["content"] = std::move(*content);
  return attachment;
}

Status remove_attachment(const std::filesystem::path& data_dir, std::string_view attachment_id,
                         std::string_view file_name) {
  const platform::OsStatus removed =
      platform::remove_file_if_present(attachment_path(data_dir, attachment_id, file_name));
  if (!removed)
    return fail("Remove error: " + removed.error().message());
  return {};
}

}  // namespace quillon
