#pragma once

#include <chrono>
#include <optional>

namespace quillon::authorization {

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

}  // namespace quillon::authorization
