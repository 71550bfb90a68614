#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "authorization/authorization_diagnostics.hpp"
#include "authorization/origins.hpp"
#include "core/bounded_json.hpp"
#include "http/connector_observation.hpp"
#include "http/http_failure.hpp"

namespace quillon::authorization {

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;  // names lower-cased

// How the approval check of a received response ended, when it refused.
enum class ApprovalOutcome : std::uint8_t {
  not_checked,  // status outside 2xx: the body was not examined
  json_error,   // the body could not be read or is not JSON
  approved_false,
  missing,       // no `approved` member (or no object at all)
  invalid_type,  // `approved` is not a boolean
};
std::string_view approval_outcome_name(ApprovalOutcome outcome);

// The prefix of the read-failure kinds that name the JSON reader's
// categories: <prefix>eof, <prefix>syntax, <prefix>data, <prefix>io.
inline constexpr std::string_view kJsonReaderKindPrefix = "json_reader_";

// The shape of the edge's request identifier header: "absent", "valid",
// "unrecognized" or "unreadable".
std::string_view request_id_shape(const ResponseHeaders& headers);
// The edge's mitigation header: "absent", "challenge", "deny", "rate_limit",
// "other" or "unreadable".
std::string_view mitigation_of(const ResponseHeaders& headers);
// The `retryAfter` object of a challenge record.
nlohmann::ordered_json retry_after_of(const ResponseHeaders& headers);
// The `requestId` object of a challenge record.
nlohmann::ordered_json challenge_request_id_of(const ResponseHeaders& headers);
// Milliseconds since 1970 of an HTTP date in exactly the form
// "Sun, 06 Nov 1994 08:49:37 GMT", or nothing when the text is anything else.
std::optional<std::int64_t> parse_http_date_ms(std::string_view text);

// What the response headers said, classified when they arrived.
struct HeaderInspection {
  long status = 0;
  std::string_view request_id_shape;
  std::optional<std::string> request_id;  // when the shape is "valid"
  std::string_view mitigation;
  std::optional<nlohmann::ordered_json> challenge;  // the whole challenge record
};

// Classifies the headers; `now` is the wall-clock moment of the capture.
HeaderInspection inspect_response_headers(long status, const ResponseHeaders& headers,
                                          OriginClass origin_class,
                                          std::chrono::system_clock::time_point now);

// A body that could not be read or parsed: the client's failure while
// reading it, or the JSON reader's refusal of what was read.
struct ReadFailure {
  const http::HttpFailure* transport = nullptr;
  std::optional<JsonErrorCategory> json;
};

struct ReadFailureKind {
  std::string kind;
  std::size_t source_depth = 0;
  bool source_chain_truncated = false;
};
ReadFailureKind classify_read_failure(const ReadFailure& failure);

// Everything the response records are made from.
struct ResponseDiagnosticsInput {
  OriginClass origin_class = OriginClass::kUnknown;
  ApprovalOutcome approval = ApprovalOutcome::not_checked;
  // Present when at least one of the three header channels was given.
  const HeaderInspection* headers = nullptr;
  std::optional<ReadFailure> read_failure;
  // The timing marks; the start only when the timing record's companions
  // were all given.
  std::optional<std::chrono::steady_clock::time_point> send_started;
  std::optional<std::chrono::steady_clock::time_point> headers_arrived;
  std::chrono::steady_clock::time_point read_failed{};
  // The observation when the connector channel was given.
  const http::ConnectorObservation* observation = nullptr;
};

// Sends the records of a refused answer whose channels were given: response,
// mitigation, challenge, then the read failure and its timing.
void emit_response_diagnostics(const ResponseDiagnosticsInput& input,
                               const AuthorizationDiagnostics& diagnostics);

// Whether the three timing companions (timing, read and one header channel)
// were all given.
bool wants_read_timing(const AuthorizationDiagnostics& diagnostics);
// Whether any header channel was given.
bool wants_header_inspection(const AuthorizationDiagnostics& diagnostics);

}  // namespace quillon::authorization
