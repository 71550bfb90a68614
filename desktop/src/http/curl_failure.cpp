/*
 * Turns the result of a failed libcurl transfer into an ordered chain of causes that starts with
 * the library's own code. The code picks the route: name resolution and TLS codes have fixed
 * chains and return early, while the others go on to a connect or body stage and then, where there
 * is evidence for one, an I/O cause. OS error numbers are translated through the portable
 * std::errc constants. The functions depend on their arguments alone and share no state.
 */
#include "http/curl_failure.hpp"

#include <cerrno>
#include <system_error>

#include <curl/curl.h>

namespace quillon::http {
namespace {

// A code missing from this list takes the general path of describe_curl_failure and gets no tls
// cause, so a further TLS code has to be added here.
bool is_tls_code(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

bool is_resolve_code(int code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

// An empty raw marks a kind that was inferred from the library's code instead of being reported by
// the operating system.
ErrorCause io_cause(IoErrorKind kind, std::optional<int> raw = std::nullopt) {
  return ErrorCause{.type = ErrorCause::Type::io, .io_kind = kind, .raw_os_code = raw};
}

// Has to be constexpr, because the results serve as case labels below.
constexpr int errc(std::errc value) {
  return static_cast<int>(value);
}

}  // namespace

IoErrorKind io_kind_of_errno(long number) {
  using K = IoErrorKind;
  switch (static_cast<int>(number)) {
    case errc(std::errc::connection_refused):
      return K::connection_refused;
    case errc(std::errc::connection_reset):
      return K::connection_reset;
    case errc(std::errc::connection_aborted):
      return K::connection_aborted;
    case errc(std::errc::host_unreachable):
      return K::host_unreachable;
    case errc(std::errc::network_unreachable):
      return K::network_unreachable;
    case errc(std::errc::network_down):
      return K::network_down;
    case errc(std::errc::address_in_use):
      return K::addr_in_use;
    case errc(std::errc::address_not_available):
      return K::addr_not_available;
    case errc(std::errc::broken_pipe):
      return K::broken_pipe;
    case errc(std::errc::timed_out):
      return K::timed_out;
    case errc(std::errc::not_connected):
      return K::not_connected;
    // Two numbers share this kind, so the mapping cannot be reversed; callers that need the exact
    // number read raw_os_code.
    case errc(std::errc::permission_denied):
    case errc(std::errc::operation_not_permitted):
      return K::permission_denied;
    case errc(std::errc::invalid_argument):
      return K::invalid_input;
    case errc(std::errc::resource_unavailable_try_again):
      return K::would_block;
    case errc(std::errc::interrupted):
      return K::interrupted;
    case errc(std::errc::not_supported):
    case errc(std::errc::function_not_supported):
      return K::unsupported;
    case errc(std::errc::not_enough_memory):
      return K::out_of_memory;
    case errc(std::errc::no_such_file_or_directory):
      return K::not_found;
    case errc(std::errc::file_exists):
      return K::already_exists;
    case errc(std::errc::not_a_directory):
      return K::not_a_directory;
    case errc(std::errc::is_a_directory):
      return K::is_a_directory;
    case errc(std::errc::directory_not_empty):
      return K::directory_not_empty;
    case errc(std::errc::read_only_file_system):
      return K::read_only_filesystem;
    case errc(std::errc::no_space_on_device):
      return K::storage_full;
    case errc(std::errc::invalid_seek):
      return K::not_seekable;
    case errc(std::errc::file_too_large):
      return K::file_too_large;
    case errc(std::errc::device_or_resource_busy):
      return K::resource_busy;
    case errc(std::errc::text_file_busy):
      return K::executable_file_busy;
    case errc(std::errc::resource_deadlock_would_occur):
      return K::deadlock;
    case errc(std::errc::cross_device_link):
      return K::crosses_devices;
    case errc(std::errc::too_many_links):
      return K::too_many_links;
    case errc(std::errc::filename_too_long):
      return K::invalid_filename;
    case errc(std::errc::argument_list_too_long):
      return K::argument_list_too_long;
    // Any other number, 0 included, ends up here. describe_curl_failure stores the number beside
    // the kind, so the detail survives.
    default:
      return K::uncategorized;
  }
}

HttpFailure describe_curl_failure(const CurlFailureFacts& facts) {
  HttpFailure failure;
  failure.timed_out = facts.code == CURLE_OPERATION_TIMEDOUT;
  // Every failure the library reports comes from running the request; the
  // client's own refusals (no client, shutting down) never reach here.
  failure.request = true;
  failure.causes.push_back({.type = ErrorCause::Type::library, .library_code = facts.code});

  // Once the final headers are in, a failure belongs to the body stage, whatever the connection
  // timings say.
  const bool connecting = !facts.connected && !facts.reading_body;
  if (is_resolve_code(facts.code)) {
    // The resolver's error has no OS error number and no kind of its own.
    failure.causes.push_back({.type = ErrorCause::Type::connect});
    failure.causes.push_back(io_cause(IoErrorKind::uncategorized));
    return failure;
  }
  // TLS codes are filed under connect without consulting facts.connected, and the OS error number
  // is left out of their chain.
  if (is_tls_code(facts.code)) {
    failure.causes.push_back({.type = ErrorCause::Type::connect});
    failure.causes.push_back({.type = ErrorCause::Type::tls});
    return failure;
  }
  // A timeout counts as a connect failure only if the connection never became ready. One that
  // strikes between sending the request and the final headers gets neither connect nor body, just
  // library and io.
  if (connecting && (facts.code == CURLE_COULDNT_CONNECT || failure.timed_out))
    failure.causes.push_back({.type = ErrorCause::Type::connect});
  if (facts.reading_body)
    failure.causes.push_back({.type = ErrorCause::Type::body});

  // The timeout test comes first so that a leftover OS error number cannot replace the timed_out
  // kind.
  if (failure.timed_out) {
    // The library's own timer: a timed-out I/O without an OS error number.
    failure.causes.push_back(io_cause(IoErrorKind::timed_out));
  } else if (facts.code == CURLE_GOT_NOTHING || facts.code == CURLE_PARTIAL_FILE) {
    // The server closed the connection before the answer was complete.
    failure.causes.push_back(io_cause(IoErrorKind::unexpected_eof));
  } else if (facts.os_errno != 0) {
    // On Linux a refused connection has os_errno 111, so the chain reads library, connect, io with
    // kind connection_refused and raw code 111.
    failure.causes.push_back(
        io_cause(io_kind_of_errno(facts.os_errno), static_cast<int>(facts.os_errno)));
  }
  return failure;
}

}  // namespace quillon::http
