#pragma once

#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// The commands of files the user picks and saves by hand: picking
// (`pick_local_files`), describing and reading picked files
// (`get_local_file_metadata`, `read_local_preview_file`, `read_local_file`),
// saving through the save dialog (`save_file_with_dialog`,
// `save_binary_file_with_dialog`) and `open_downloads_folder`. No operation
// authorization: the user's choice in a native dialog is the permission.
// They use the SelectedLocalFiles object of the managed state.
std::vector<CommandEntry> local_file_commands();

}  // namespace quillon
