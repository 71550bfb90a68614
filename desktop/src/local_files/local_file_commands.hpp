#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/command.hpp"
#include "local_files/selected_local_files.hpp"

namespace quillon {

// A call about one file the page names by `path`: the path, the grants to
// check it against and the blocking pool the file work runs on.
struct LocalPathCall {
  std::string path;
  std::shared_ptr<SelectedLocalFiles> files;
  boost::asio::any_io_executor blocking;
};

// Decodes `path` and finds the grants; the error value is the page's.
std::expected<LocalPathCall, nlohmann::json> read_local_path_call(CommandInvocation& call);

// The commands of files the user picks and saves by hand: picking
// (`pick_local_files`), describing and reading picked files
// (`get_local_file_metadata`, `read_local_preview_file`, `read_local_file`),
// saving through the save dialog (`save_file_with_dialog`,
// `save_binary_file_with_dialog`) and `open_downloads_folder`. No operation
// authorization: the user's choice in a native dialog is the permission.
// They use the SelectedLocalFiles object of the managed state.
std::vector<CommandEntry> local_file_commands();

}  // namespace quillon
