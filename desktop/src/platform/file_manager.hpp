#pragma once

#include <filesystem>

#include "core/result.hpp"

// The desktop's file manager and the user's standard folders.
namespace quillon::platform {

// The user's Downloads folder as the desktop names it.
Result<std::filesystem::path> downloads_dir();

// Opens a window of the file manager showing the folder's contents; where no
// file manager answers on the session bus, the folder is handed to the
// desktop's default handler for folders. The error is the desktop's text.
Status show_folder(const std::filesystem::path& folder);

// Opens a window of the file manager on the folder holding the item, with
// the item selected; the fallback opens that folder.
Status show_item(const std::filesystem::path& item);

}  // namespace quillon::platform
