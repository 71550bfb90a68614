#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "authorization/authorization_diagnostics.hpp"
#include "authorization/authorization_profile.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"

namespace quillon::authorization {

inline constexpr std::string_view kAuthorizationPath = "/api/desktop/authorized-operation";

// What authorization needs from the application.
struct AuthorizationServices {
  // The process's HTTP client; null or unavailable means no client.
  http::HttpClient* http = nullptr;
  // Told that agent activity took place, after each approval (keep-awake).
  std::function<void()> on_approved;
};

// Asks the server behind the calling document's origin whether the identifier
// was approved for exactly this operation, and returns the authorized
// message (the operation without `authorizationId` and `operationChannel`)
// only when it was. The standard profile applies without diagnostics; a
// streamed command passes a bundle (possibly with every channel off) and
// gets the stream profile. `page_origin` is the origin of the document that
// made the call (its URL serves as well: only the origin is read); the
// approval is asked of that document's server, never of whatever page the
// web view shows by the time the request leaves.
boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics);

// The same with explicit time limits, for tests of the limits themselves.
boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation_with(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics,
    AuthorizationProfile profile);

}  // namespace quillon::authorization
