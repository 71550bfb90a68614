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

Result<std::filesystem::path> SelectedLocalFiles::granted(std::string_view path) const {
  std::error_code error;
  // A NUL would cut the path short at the system call, naming another file.
  const bool nameable = !path.empty() && path.find('\0') == std::string_view::npos;
  std::filesystem::path canonical =
      nameable ? std::filesystem::canonical(path, error) : std::filesystem::path();
  if (canonical.empty())
    return fail(std::string(kNoLongerAvailable));
  std::lock_guard lock(mutex_);
  if (!grants_.contains(canonical))
    return fail(std::string(kPickFirst));
  return canonical;
}

}  // namespace quillon
