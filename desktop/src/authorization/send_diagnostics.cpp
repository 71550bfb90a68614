/*
 * Describes a failed authorization send as up to five JSON records, one for each channel that was
 * given. emit_send_diagnostics drives the work: four records are built from the HttpFailure, and
 * the connector record from a snapshot of the observation. The cause, transport and I/O records
 * share one search for the first I/O error among the first eight causes, and three layered name
 * tables decide how precisely each may name it. A kind that the transport table cannot name is
 * spelled out in the I/O record.
 */
#include "authorization/send_diagnostics.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quillon::authorization {
namespace {

using http::ErrorCause;
using http::IoErrorKind;
using Json = nlohmann::ordered_json;

// Bounds the walk over the causes, and with it the largest sourceDepth a record can carry.
constexpr std::size_t kMaxCauses = 8;

// The causes the walk examines, and whether a ninth would have followed.
std::size_t examined(const http::HttpFailure& failure) {
  return std::min(failure.causes.size(), kMaxCauses);
}
bool truncated(const http::HttpFailure& failure) {
  // Exactly eight causes are not truncated; nine are.
  return failure.causes.size() > kMaxCauses;
}

// Index of the first I/O error among the examined causes.
std::optional<std::size_t> first_io(const http::HttpFailure& failure) {
  // Causes are taken in list order, and an I/O error in ninth place or later counts as not found.
  for (std::size_t i = 0; i < examined(failure); ++i) {
    if (failure.causes[i].type == ErrorCause::Type::io)
      return i;
  }
  return std::nullopt;
}

// The narrowest of the three tables. Nothing is returned for other kinds, so each caller picks its
// own fallback: cause_record writes "other", while transport_kind_name passes the gap on.
std::optional<std::string_view> cause_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::connection_reset:
      return "connection_reset";
    case IoErrorKind::connection_aborted:
      return "connection_aborted";
    case IoErrorKind::broken_pipe:
      return "broken_pipe";
    case IoErrorKind::unexpected_eof:
      return "unexpected_eof";
    case IoErrorKind::timed_out:
      return "timed_out";
    case IoErrorKind::not_connected:
      return "not_connected";
    case IoErrorKind::permission_denied:
      return "permission_denied";
    case IoErrorKind::invalid_data:
      return "invalid_data";
    case IoErrorKind::invalid_input:
      return "invalid_input";
    default:
      return std::nullopt;
  }
}

// Extends cause_kind_name with further kinds and falls back to it, so a kind named there keeps the
// same name here. An empty result has a second use: it is what makes io_record produce a record.
std::optional<std::string_view> transport_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::connection_refused:
      return "connection_refused";
    case IoErrorKind::host_unreachable:
      return "host_unreachable";
    case IoErrorKind::network_unreachable:
      return "network_unreachable";
    case IoErrorKind::network_down:
      return "network_down";
    case IoErrorKind::addr_in_use:
      return "addr_in_use";
    case IoErrorKind::addr_not_available:
      return "addr_not_available";
    case IoErrorKind::would_block:
      return "would_block";
    case IoErrorKind::interrupted:
      return "interrupted";
    case IoErrorKind::unsupported:
      return "unsupported";
    case IoErrorKind::out_of_memory:
      return "out_of_memory";
    case IoErrorKind::other:
      return "other";
    default:
      return cause_kind_name(kind);
  }
}

// Covers the kinds the transport table leaves out. A kind handled by that table does not get this
// far, because io_record returns first; adding a name there therefore also stops the I/O record
// for that kind.
std::string_view io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::not_found:
      return "not_found";
    case IoErrorKind::already_exists:
      return "already_exists";
    case IoErrorKind::write_zero:
      return "write_zero";
    case IoErrorKind::not_a_directory:
      return "not_a_directory";
    case IoErrorKind::is_a_directory:
      return "is_a_directory";
    case IoErrorKind::directory_not_empty:
      return "directory_not_empty";
    case IoErrorKind::read_only_filesystem:
      return "read_only_filesystem";
    case IoErrorKind::stale_network_file_handle:
      return "stale_network_file_handle";
    case IoErrorKind::storage_full:
      return "storage_full";
    case IoErrorKind::not_seekable:
      return "not_seekable";
    case IoErrorKind::quota_exceeded:
      return "quota_exceeded";
    case IoErrorKind::file_too_large:
      return "file_too_large";
    case IoErrorKind::resource_busy:
      return "resource_busy";
    case IoErrorKind::executable_file_busy:
      return "executable_file_busy";
    case IoErrorKind::deadlock:
      return "deadlock";
    case IoErrorKind::crosses_devices:
      return "crosses_devices";
    case IoErrorKind::too_many_links:
      return "too_many_links";
    case IoErrorKind::invalid_filename:
      return "invalid_filename";
    case IoErrorKind::argument_list_too_long:
      return "argument_list_too_long";
    default:
      return "unknown";
  }
}

// The family of an I/O error's raw OS code. Only the Windows socket
// resolver codes are told apart; elsewhere the platform says so.
std::string_view os_family(const ErrorCause& cause) {
#if defined(_WIN32)
  // An error without an OS code is kept apart from one whose code is not in the list: 11001 gives
  // "winsock_host_not_found", 10061 gives "other_windows_os_code".
  if (!cause.raw_os_code)
    return "no_raw_os_code";
  switch (*cause.raw_os_code) {
    case 11001:
      return "winsock_host_not_found";
    case 11002:
      return "winsock_try_again";
    case 11003:
      return "winsock_no_recovery";
    case 11004:
      return "winsock_no_data";
    default:
      return "other_windows_os_code";
  }
#else
  (void)cause;
  return "not_windows";
#endif
}

}  // namespace

// Gives the general picture of the failure. Unlike the other records made from the causes, it
// looks for a connect error in the whole list, so one in tenth place still sets "connect".
Json send_record(const http::HttpFailure& failure, std::uint64_t elapsed_ms,
                 OriginClass origin_class) {
  const bool connect =
      std::any_of(failure.causes.begin(), failure.causes.end(),
                  [](const ErrorCause& cause) { return cause.type == ErrorCause::Type::connect; });
  Json record;
  record["version"] = 1;
  record["timeout"] = failure.timed_out;
  record["connect"] = connect;
  record["request"] = failure.request;
  record["elapsedMs"] = elapsed_ms;
  record["originClass"] = origin_class_name(origin_class);
  record["platform"] = kDiagnosticPlatform;
  return record;
}

Json cause_record(const http::HttpFailure& failure) {
  Json record;
  record["version"] = 1;
  // When an I/O error is found, the depth is its place counted from one: a connect error followed
  // by an I/O error gives 2. The walk ended there, so nothing counts as cut off, however long the
  // list is.
  if (const auto found = first_io(failure)) {
    record["ioKind"] = cause_kind_name(failure.causes[*found].io_kind).value_or("other");
    record["sourceDepth"] = *found + 1;
    record["sourceChainTruncated"] = false;
  } else {
    // Without an I/O error the depth is how far the walk went: three causes give 3 and false, ten
    // give 8 and true.
    record["ioKind"] = "not_exposed";
    record["sourceDepth"] = examined(failure);
    record["sourceChainTruncated"] = truncated(failure);
  }
  return record;
}

Json transport_record(const http::HttpFailure& failure) {
  std::string_view detail = "not_exposed";
  // "not_exposed" means no I/O error was found, "unmapped" that one was found but its kind has no
  // name in the transport table.
  if (const auto found = first_io(failure))
    detail = transport_kind_name(failure.causes[*found].io_kind).value_or("unmapped");
  bool tls = false;
  for (std::size_t i = 0; i < examined(failure); ++i) {
    const ErrorCause& cause = failure.causes[i];
    // TLS may appear as a cause of its own or wrapped inside an I/O error, and either one sets the
    // flag. Every examined cause is looked at, even past the first I/O error.
    tls = tls || cause.type == ErrorCause::Type::tls ||
          (cause.type == ErrorCause::Type::io && cause.wraps_tls);
  }
  Json record;
  record["version"] = 1;
  record["ioKindDetail"] = detail;
  record["nativeTlsSource"] = tls;
  // Here the depth is the number of causes examined, wherever the I/O error stood, so it can
  // differ from the cause record's depth for the same failure.
  record["sourceDepth"] = examined(failure);
  record["sourceChainTruncated"] = truncated(failure);
  return record;
}

std::optional<Json> io_record(const http::HttpFailure& failure) {
  const auto found = first_io(failure);
  // Fills the gap left by the other two records. For connection_refused the transport record
  // already has the name and nothing is returned; for storage_full the cause record says "other",
  // the transport record "unmapped", and this one "storage_full".
  if (!found || transport_kind_name(failure.causes[*found].io_kind))
    return std::nullopt;
  const ErrorCause& cause = failure.causes[*found];
  Json record;
  record["version"] = 1;
  record["ioKind"] = io_kind_name(cause.io_kind);
  record["osFamily"] = os_family(cause);
  record["sourceDepth"] = *found + 1;
  return record;
}

// The caller supplies the moment up to which a pending attempt is measured: the time of the
// failure for a send, the arrival of the headers for a read timeout. No state means no record.
std::optional<Json> connector_record(const std::optional<http::ConnectorState>& state,
                                     std::chrono::steady_clock::time_point now) {
  if (!state)
    return std::nullopt;
  std::string_view phase;
  std::optional<std::uint64_t> elapsed;
  if (state->attempts == 0) {
    // More than one attempt, or a single one without a recorded start, has no single duration to
    // report, so elapsedMs stays null as it does for "not_started". This branch also guarantees
    // the start that the later ones dereference.
    phase = "not_started";
  } else if (state->attempts > 1 || !state->first_start) {
    phase = "multiple";
  } else if (!state->first_end) {
    phase = "pending";
    elapsed = diagnostic_elapsed_ms(now - *state->first_start);
  } else {
    phase = state->first_succeeded ? "connected" : "failed";
    // A finished attempt is measured between its own marks, so `now` has no influence on it.
    elapsed = diagnostic_elapsed_ms(*state->first_end - *state->first_start);
  }

  std::optional<std::string_view> tcp_progress;
  // Progress is reported for a single attempt with a known start, and only if it was asked for.
  if (state->tcp_progress_wanted && state->attempts == 1 && phase != "multiple") {
    const bool attempt_seen = (state->tcp_progress & http::ConnectorState::kTcpAttemptSeen) != 0;
    const bool connected = (state->tcp_progress & http::ConnectorState::kTcpConnected) != 0;
    // Flags that do not fit together give no progress: connected without an attempt seen, or a
    // phase of "connected" without the TCP flag. A pending or failed attempt without the connected
    // flag reports whether a TCP attempt was seen.
    if (attempt_seen && connected) {
      tcp_progress = "tcp_connected";
    } else if (!connected && (phase == "pending" || phase == "failed")) {
      tcp_progress = attempt_seen ? "tcp_attempt_observed" : "no_tcp_attempt_observed";
    }
  }

  Json record;
  // Version 2 goes exactly with the presence of tcpProgress, so the version tells a reader whether
  // to expect that member.
  record["version"] = tcp_progress ? 2 : 1;
  record["phase"] = phase;
  record["attempts"] = state->attempts;
  record["elapsedMs"] = elapsed ? Json(*elapsed) : Json(nullptr);
  if (tcp_progress)
    record["tcpProgress"] = *tcp_progress;
  return record;
}

void emit_send_diagnostics(const http::HttpFailure& failure,
                           const AuthorizationDiagnostics& diagnostics,
                           std::chrono::steady_clock::time_point send_started,
                           OriginClass origin_class,
                           const http::ConnectorObservation* observation) {
  // One clock reading serves both the send's elapsed time and a pending connection's, so time
  // spent sending the earlier records does not lengthen the later one.
  const auto now = std::chrono::steady_clock::now();
  if (diagnostics.has("onAuthorizationDiagnostic")) {
    send_diagnostic_record(
        diagnostics, "onAuthorizationDiagnostic",
        send_record(failure, diagnostic_elapsed_ms(now - send_started), origin_class));
  }
  if (diagnostics.has("onAuthorizationCauseDiagnostic"))
    send_diagnostic_record(diagnostics, "onAuthorizationCauseDiagnostic", cause_record(failure));
  if (diagnostics.has("onAuthorizationIoDiagnostic")) {
    // Having the channel does not guarantee a record: nothing is sent when there is no I/O error
    // or the transport record can already name it.
    if (auto record = io_record(failure))
      send_diagnostic_record(diagnostics, "onAuthorizationIoDiagnostic", *record);
  }
  if (diagnostics.has("onAuthorizationTransportDiagnostic")) {
    send_diagnostic_record(diagnostics, "onAuthorizationTransportDiagnostic",
                           transport_record(failure));
  }
  // The observation is optional and is tested before the snapshot is taken; a snapshot without a
  // state sends nothing either.
  if (observation != nullptr && diagnostics.has("onAuthorizationConnectorDiagnostic")) {
    if (auto record = connector_record(observation->snapshot(), now))
      send_diagnostic_record(diagnostics, "onAuthorizationConnectorDiagnostic", *record);
  }
}

}  // namespace quillon::authorization
