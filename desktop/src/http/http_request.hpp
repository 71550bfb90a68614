#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/connector_observation.hpp"
#include "http/http_failure.hpp"

namespace quillon::http {

// One POST as the client sends it (downloads use http_get). Everything not
// named here keeps the HTTP library's defaults: certificates and host names
// are verified, proxies come from the environment, redirects are followed,
// and no cookie, user agent or authorization header of ours is sent.
struct HttpRequest {
  std::string url;
  std::string body;                                          // sent as is
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  // Limit on establishing the connection; nothing means the library's own.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit from the start of the request until the body has been read.
  std::chrono::milliseconds total_timeout{0};
  // Read the body only when the final status is 2xx; otherwise end the
  // transfer as soon as the status and headers are in.
  bool read_body_only_on_success = false;
  // A longer body is a failed read rather than unbounded memory.
  std::size_t max_body_bytes = 1 << 20;
  // When set, every connection attempt of the request passes through it.
  // Without one the client installs no connection hooks at all.
  std::shared_ptr<ConnectorObservation> connector_observation;
};

// Where a request ended.
struct HttpOutcome {
  // The final response's status and headers, when they arrived.
  std::optional<long> status;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Whether the whole body was read (false when it was not wanted or the
  // transfer broke off while reading it).
  bool body_complete = false;
  // The library's description of the failure, when the transfer failed.
  std::optional<std::string> error;
  bool timed_out = false;
  // The failure's chain of causes, when the transfer failed.
  std::optional<HttpFailure> failure;
  // When the final response's headers were complete.
  std::optional<std::chrono::steady_clock::time_point> headers_received_at;
};

}  // namespace quillon::http
