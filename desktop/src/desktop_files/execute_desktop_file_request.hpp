#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "updates/update_state.hpp"

namespace quillon {

// What the file request executor needs from the application.
struct DesktopFileServices {
  // Counts writes, appends and removals as running work for updates.
  DesktopUpdateState& update_state;
  // Where the blocking file work runs (the runtime's blocking pool), so the
  // runtime's own threads never wait on a disk.
  boost::asio::any_io_executor blocking;
};

// Runs one internal request object (snake_case members, `type` one of the
// six file request types) and answers its JSON value or an error text:
// "Desktop file request is missing a type", "Unsupported desktop file
// request type: " and the type, "Invalid JSON: " and what the record lacked,
// or the texts of each type's work.
boost::asio::awaitable<Result<nlohmann::ordered_json>> execute_desktop_file_request(
    DesktopFileServices services, nlohmann::json request);

}  // namespace quillon
