/*
 * Decides whether a path lies strictly below a root and returns the names that lead from the root
 * to it. The comparison is made on the path texts alone, component by component, without asking
 * the file system, so symbolic links are not resolved here. Whether a root was given at all is a
 * separate question, answered by `confines`.
 */
#include "desktop_files/project_confinement.hpp"

#include <filesystem>

#include "stream_utf8/utf8_scan.hpp"

namespace quillon {
namespace {

// The components of a path without "." steps and empty ones (a trailing
// separator); the root name and root directory stay.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : path) {
    // "/a/./b/" and "/a/b" both give "/", "a", "b"; ".." is kept.
    if (part.empty() || part == ".")
      continue;
    parts.push_back(part);
  }
  return parts;
}

// Unicode White_Space, the characters a blank root may consist of.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether the text holds anything but white space. Ill-formed bytes count
// as something.
bool has_non_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const stream_utf8::Sequence sequence = stream_utf8::scan_sequence(bytes + at, text.size() - at);
    if (sequence.kind != stream_utf8::SequenceKind::kWellFormed)
      return true;
    // The mask keeps the lead byte's payload: C2 A0 has length 2 and mask 0x1F, giving 2, and then
    // (2 << 6) | 0x20 is 0xA0, a white space.
    char32_t c = sequence.length == 1 ? bytes[at] : bytes[at] & (0x7F >> sequence.length);
    for (std::size_t i = 1; i < sequence.length; ++i)
      c = (c << 6) | (bytes[at + i] & 0x3F);
    if (!is_white_space(c))
      return true;
    at += sequence.length;
  }
  return false;
}

bool plain_name(const std::filesystem::path& part) {
  return part != ".." && !part.has_root_name() && !part.has_root_directory();
}

}  // namespace

bool confines(const std::optional<std::string>& allowed_root) {
  return allowed_root && has_non_white_space(*allowed_root);
}

Result<std::vector<std::string>> names_below_root(std::string_view path_text,
                                                  std::string_view root_text) {
  const std::filesystem::path path(path_text);
  const std::filesystem::path root(root_text);
  if (!path.is_absolute() || !root.is_absolute())
    return fail(std::string(kMutationsNeedAbsolutePaths));
  const auto outside = [&] {
    return fail(std::string(kOutsideProjectFolder) + std::string(path_text));
  };

  const std::vector<std::filesystem::path> path_parts = components(path);
  const std::vector<std::filesystem::path> root_parts = components(root);
  // Equal counts are refused too, so the root itself is not below the root.
  if (path_parts.size() <= root_parts.size())
    return outside();
  // Whole components are compared: with the root "/work/app", "/work/app2/x" is outside.
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (path_parts[i] != root_parts[i])
      return outside();
  }
  std::vector<std::string> names;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    // A ".." below the root is refused, not resolved: "/work/app/a/../b" is outside.
    if (!plain_name(path_parts[i]))
      return outside();
    names.push_back(path_parts[i].string());
  }
  return names;
}

}  // namespace quillon
