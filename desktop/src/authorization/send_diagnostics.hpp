#pragma once

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "authorization/authorization_diagnostics.hpp"
#include "authorization/origins.hpp"
#include "http/connector_observation.hpp"
#include "http/http_failure.hpp"

namespace quillon::authorization {

// The records of an authorization request that failed before any response
// status arrived. Each is a compact JSON object with its members in a fixed
// order, `version` first. The cause walk looks at no more than eight causes.

// onAuthorizationDiagnostic: how the client classified the failure.
nlohmann::ordered_json send_record(const http::HttpFailure& failure, std::uint64_t elapsed_ms,
                                   OriginClass origin_class);
// onAuthorizationCauseDiagnostic: the first I/O error among the causes, in
// the nine kinds this record names.
nlohmann::ordered_json cause_record(const http::HttpFailure& failure);
// onAuthorizationTransportDiagnostic: the first I/O error in the wider
// table, and whether a TLS error was seen anywhere in the chain.
nlohmann::ordered_json transport_record(const http::HttpFailure& failure);
// onAuthorizationIoDiagnostic: only when the first I/O error is of a kind
// the transport record does not name.
std::optional<nlohmann::ordered_json> io_record(const http::HttpFailure& failure);
// onAuthorizationConnectorDiagnostic, from a snapshot of the observation;
// nothing when the observation was broken.
std::optional<nlohmann::ordered_json> connector_record(
    const std::optional<http::ConnectorState>& state, std::chrono::steady_clock::time_point now);

// Sends the records whose channels were given, in the order send, cause,
// I/O, transport, connector. `send_started` is the moment just before the
// request went out.
void emit_send_diagnostics(const http::HttpFailure& failure,
                           const AuthorizationDiagnostics& diagnostics,
                           std::chrono::steady_clock::time_point send_started,
                           OriginClass origin_class, const http::ConnectorObservation* observation);

}  // namespace quillon::authorization
