/*
 * Turns what a save request supplies into a plain file name, decoded bytes and a file on disk. The
 * three functions share no state, and each reports bad input through its return value.
 */
#include "local_files/local_file_save.hpp"

#include "core/encoding.hpp"
#include "platform/file.hpp"

namespace quillon {

std::optional<std::string> proposed_file_name(std::string_view filename) {
  if (filename.find('\0') != std::string_view::npos)
    return std::nullopt;
  // The last component that is not empty and not ".": "a/b/" gives "b",
  // "x.txt/." gives "x.txt"; a last such component of ".." names no file.
  std::string_view last;
  std::size_t start = 0;
  // With "a/b/", start reaches size() at 4 and yields one empty component, which is skipped; the
  // next step makes it 5 and ends the loop.
  while (start <= filename.size()) {
    std::size_t end = filename.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = filename.size();
    const std::string_view component = filename.substr(start, end - start);
    if (!component.empty() && component != ".")
      last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..")
    return std::nullopt;
  return std::string(last);
}

Result<std::vector<std::uint8_t>> decode_report(std::string_view content_base64) {
  // The limit counts base64 characters, so 24 MiB of text bounds the decoded bytes to 18 MiB.
  if (content_base64.size() > kMaxReportBase64Chars)
    return fail("Report is too large");
  Result<std::vector<std::uint8_t>> bytes = decode_base64_strict(content_base64);
  if (!bytes)
    return fail("Invalid report encoding");
  return bytes;
}

Status save_atomically(const std::filesystem::path& destination,
                       std::span<const std::uint8_t> bytes) {
  // A bare "report.txt" has no parent path and "/tmp/" has no filename; both stop here before
  // anything is written.
  if (!destination.has_parent_path() || destination.filename().empty())
    return fail("Destination has no directory");
  const platform::OsStatus written =
      platform::write_file_atomically(destination, bytes, {".verdane-save-", ".tmp"});
  if (!written)
    return fail(written.error().message());
  return {};
}

}  // namespace quillon
