#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "temporary_folder.hpp"

namespace quillon::testing {

// Everything below a folder as (relative path -> what it is): a file with
// its content, a folder, or a link with its target. Two snapshots are equal
// when nothing was created, removed or changed. Links are recorded, never
// followed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    const std::string name = std::filesystem::relative(path, folder).string();
    if (it->is_symlink()) {
      entries[name] = "link:" + std::filesystem::read_symlink(path).string();
    } else if (it->is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file:" + read_file(path);
    }
  }
  return entries;
}

}  // namespace quillon::testing
