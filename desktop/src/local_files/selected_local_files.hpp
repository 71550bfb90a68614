#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

inline constexpr std::string_view kPickFirst = "Select this file in the Desktop picker first";
inline constexpr std::string_view kNoLongerAvailable = "File is no longer available";
inline constexpr std::string_view kNotRevealable =
    "Only a picked or saved file can be shown in its folder";

// The files the user picked in the open dialog, by canonical path (every
// link resolved, the spelling on disk): the only local files outside the
// project folder that the page may describe or read. Managed state; starts
// empty, only grows, and lives as long as the application.
class SelectedLocalFiles {
 public:
  // Grants every chosen path in the dialog's order and returns them as the
  // page's list, spelled as the dialog returned them. The first path that
  // cannot be canonicalized (its error text) or is not a regular file
  // ("Selected path is not a file") ends the loop; paths granted before it
  // stay granted.
  Result<nlohmann::ordered_json> grant_picked(const std::vector<std::string>& chosen);

  // The canonical path of `path` when it was picked: "File is no longer
  // available" when it cannot be canonicalized (moved or deleted), "Select
  // this file in the Desktop picker first" when its canonical form was never
  // granted.
  Result<std::filesystem::path> granted(std::string_view path) const;

  // Remembers a file the user saved through the save dialog. A saved file is
  // not readable through the grants; it may only be shown in its folder.
  void remember_saved(const std::filesystem::path& destination);

  // The canonical path of `path` when it was picked or saved, for showing it
  // in its folder: "File is no longer available" when it cannot be
  // canonicalized, "Only a picked or saved file can be shown in its folder"
  // otherwise.
  Result<std::filesystem::path> revealable(std::string_view path) const;

 private:
  mutable std::mutex mutex_;  // guards grants_; held across one picking loop
  std::set<std::filesystem::path> grants_;
  std::set<std::filesystem::path> saved_;  // canonical paths of saved files
};

}  // namespace quillon
