#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "authorization/authorize_desktop_operation.hpp"
#include "bridge/runtime.hpp"
#include "shell/headless_shell.hpp"

namespace quillon::testing {

// Runs authorizations the way a command does: on the async runtime, for a
// calling document at the URL the test's shell shows.
class AuthorizationHarness {
 public:
  AuthorizationHarness() { shell.set_url("main", "http://localhost:3000/"); }

  Result<nlohmann::json> authorize(
      std::string id, nlohmann::json message,
      std::optional<authorization::AuthorizationDiagnostics> diagnostics = std::nullopt,
      std::optional<authorization::AuthorizationProfile> profile = std::nullopt);

  HeadlessShell shell;
  Runtime runtime{2, 1};
  http::HttpClient http;
  int approvals = 0;
};

// 64 hex digits.
inline const std::string kId(64, 'a');

}  // namespace quillon::testing
