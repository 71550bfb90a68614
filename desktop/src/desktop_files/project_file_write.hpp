#pragma once

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "desktop_files/desktop_file_request.hpp"
#include "platform/file_tree.hpp"
#include "updates/update_state.hpp"

namespace quillon {

// Writes (platform::WriteMode::truncate) or appends the request's content
// and answers {"ok":true}. Holds an update activity guard from before the
// file is touched until it is closed. With a project folder the file and
// any missing folders are created beneath the folder's open handle, so
// neither a ".." step nor a symbolic link (one planted while the write runs
// included) can lead outside it; without one the path is used as given.
// Nothing is rolled back after a failure: folders made stay, and a file may
// be left cut short.
Result<nlohmann::ordered_json> write_project_file(const FileWriteRequest& request,
                                                  platform::WriteMode mode,
                                                  DesktopUpdateState& update_state);

}  // namespace quillon
