#include "local_files/selected_local_files.hpp"

#include <system_error>

#include "local_files/file_metadata.hpp"

namespace quillon {

Result<nlohmann::ordered_json> SelectedLocalFiles::grant_picked(
    const std::vector<std::string>& chosen) {
  nlohmann::ordered_json picked = nlohmann::ordered_json::array();
  std::lock_guard lock(mutex_);
  for (const std::string& entry : chosen) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(entry, error);
    if (error)
      return fail(error.message());
    // The canonical path has no links left, so a regular file here is the
    // file itself; folders, pipes and devices are refused.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(canonical, error)))
      return fail(std::string(kNotAFile));
    grants_.insert(std::move(canonical));
    picked.push_back(entry);
  }
  return picked;
}

namespace {

// The canonical form of a path the page names, or nothing. A NUL would cut
// the path short at the system call, naming another file.
std::filesystem::path canonical_page_path(std::string_view path) {
  std::error_code error;
  const bool nameable = !path.empty() && path.find('\0') == std::string_view::npos;
  return nameable ? std::filesystem::canonical(path, error) : std::filesystem::path();
}

}  // namespace

void SelectedLocalFiles::remember_saved(const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(destination, error);
  if (error)
    return;
  std::lock_guard lock(mutex_);
  saved_.insert(std::move(canonical));
}

Result<std::filesystem::path> SelectedLocalFiles::revealable(std::string_view path) const {
  std::filesystem::path canonical = canonical_page_path(path);
  if (canonical.empty())
    return fail(std::string(kNoLongerAvailable));
  std::lock_guard lock(mutex_);
  if (!grants_.contains(canonical) && !saved_.contains(canonical))
    return fail(std::string(kNotRevealable));
  return canonical;
}

Result<std::filesystem::path> SelectedLocalFiles::granted(std::string_view path) const {
  std::filesystem::path canonical = canonical_page_path(path);
  if (canonical.empty())
    return fail(std::string(kNoLongerAvailable));
  std::lock_guard lock(mutex_);
  if (!grants_.contains(canonical))
    return fail(std::string(kPickFirst));
  return canonical;
}

}  // namespace quillon
