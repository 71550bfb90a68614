#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "authorization/authorize_desktop_operation.hpp"
#include "bridge/command.hpp"
#include "core/result.hpp"
#include "desktop_files/execute_desktop_file_request.hpp"

namespace quillon {

inline constexpr std::string_view kFilePathMissing = "File path is missing";

// The internal request object of an approved file operation of `type`:
// `type` and `path` always, and per type the snake_case copies of the
// message's members the executor reads (null where the message has none).
nlohmann::json desktop_file_request_from(const std::string& type, const nlohmann::json& authorized);

// One call of `authorized_desktop_file_request` after its arguments were
// decoded.
struct DesktopFileCall {
  std::string page_origin;  // the calling document's origin
  std::string authorization_id;
  nlohmann::json message;
};

// Approves the operation with the page's server, checks its type and path
// and runs it: the response value, or the error text of authorization, of
// the checks or of the executor.
boost::asio::awaitable<CommandResult> authorized_desktop_file_request(
    authorization::AuthorizationServices authorization, DesktopFileServices files,
    DesktopFileCall call);

// Stats "." (the working folder) through the executor, without
// authorization: whether the file bridge works at all.
boost::asio::awaitable<CommandResult> probe_desktop_file_bridge(DesktopFileServices files);

// `authorized_desktop_file_request` and `probe_desktop_file_bridge`. The
// application gives, per call, what to tell when an approval arrives
// (agent activity for keep-awake); it may be empty.
std::vector<CommandEntry> desktop_file_commands(
    std::function<std::function<void()>(AppContext&)> on_approved);

}  // namespace quillon
