#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillon {

inline constexpr std::string_view kMutationsNeedAbsolutePaths =
    "Desktop project file mutations require absolute paths";
inline constexpr std::string_view kOutsideProjectFolder =
    "Path is outside the allowed project folder: ";

// Whether a write names a project folder at all: an absent root, or one that
// is empty or only (Unicode) white space, means the write is not confined.
bool confines(const std::optional<std::string>& allowed_root);

// The part of `path` below `root`, as plain names, for a write confined to
// the project folder `root`. Both must be absolute; they are compared
// component by component, with repeated separators and "." components
// normalised away. Fails with "Desktop project file mutations require
// absolute paths" when either is relative, and with "Path is outside the
// allowed project folder: " and the path when the path does not start with
// the root, names the root itself, or has anything but plain names after it
// (a ".." step, a second root). This is a check of the text only; the
// components are then resolved beneath the open root, which is what keeps
// links from leading out of it.
Result<std::vector<std::string>> names_below_root(std::string_view path, std::string_view root);

}  // namespace quillon
