#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/output_channel.hpp"

namespace quillon {
struct CommandInvocation;
}

namespace quillon::authorization {

// The page channels and flags through which a streamed command asks for
// diagnostics of a failed authorization. A channel counts only when its
// argument is a string in the page-channel reference form; a flag only when
// it is the JSON value true. Anything else leaves it off, without an error.
struct AuthorizationDiagnostics {
  static constexpr std::array<std::string_view, 10> kChannelKeys = {
      "onAuthorizationDiagnostic",
      "onAuthorizationCauseDiagnostic",
      "onAuthorizationResponseDiagnostic",
      "onAuthorizationMitigationDiagnostic",
      "onAuthorizationChallengeDiagnostic",
      "onAuthorizationTransportDiagnostic",
      "onAuthorizationIoDiagnostic",
      "onAuthorizationConnectorDiagnostic",
      "onAuthorizationResponseReadDiagnostic",
      "onAuthorizationResponseReadTimingDiagnostic",
  };

  // In the order of kChannelKeys.
  std::array<std::optional<OutputChannel>, 10> channels;
  bool include_response_read_timing_connector = false;
  bool include_connector_tcp_progress = false;

  const std::optional<OutputChannel>& channel(std::string_view key) const;
  bool has(std::string_view key) const { return channel(key).has_value(); }
};

// The platform name the diagnostic records carry.
#if defined(_WIN32)
inline constexpr std::string_view kDiagnosticPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kDiagnosticPlatform = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view kDiagnosticPlatform = "linux";
#else
inline constexpr std::string_view kDiagnosticPlatform = "unknown";
#endif

// Elapsed times in the records are whole milliseconds, capped at one minute.
std::uint64_t diagnostic_elapsed_ms(std::chrono::steady_clock::duration elapsed);

// Sends one record on the channel of `key` when the page gave it; a record
// that cannot be delivered is dropped.
void send_diagnostic_record(const AuthorizationDiagnostics& diagnostics, std::string_view key,
                            const nlohmann::ordered_json& record);

// Reads the bundle from a streamed command's arguments.
AuthorizationDiagnostics decode_authorization_diagnostics(CommandInvocation& call);

}  // namespace quillon::authorization
