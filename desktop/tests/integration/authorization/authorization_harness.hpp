#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // A bundle with the named diagnostic channels opened on the page (every
  // channel when none is named). Channel i of the bundle's list has id i + 1.
  authorization::AuthorizationDiagnostics diagnostics(std::vector<std::string_view> keys = {},
                                                      bool include_timing_connector = false,
                                                      bool include_tcp_progress = false);
  // The diagnostic records the page received since the last call, in the
  // order they were sent: the channel's key and the record.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> records();

  HeadlessShell shell;
  Runtime runtime{2, 1};
  http::HttpClient http;
  int approvals = 0;
};

// 64 hex digits.
inline const std::string kId(64, 'a');

}  // namespace quillon::testing
