#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "authorization/authorization_diagnostics.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"

namespace quillon::authorization {

inline constexpr std::string_view kAuthorizationPath = "/api/desktop/authorized-operation";

// The time limits of one authorization request. The whole-request limit runs
// from the start of the request until the response body has been read.
struct AuthorizationProfile {
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: the client's own
  std::chrono::milliseconds total_timeout;
};

// File and terminal operations.
inline constexpr AuthorizationProfile kStandardProfile{std::nullopt, std::chrono::seconds(8)};
// Streamed commands: the server may take a little longer to answer.
inline constexpr AuthorizationProfile kStreamProfile{std::chrono::seconds(8),
                                                     std::chrono::seconds(10)};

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
