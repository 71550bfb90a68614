#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillon::http {

// The kind of an operating-system I/O error, independent of the platform's
// numbering. `uncategorized` is an I/O error whose kind has no name here.
enum class IoErrorKind : std::uint8_t {
  // Network and stream kinds.
  connection_refused,
  connection_reset,
  connection_aborted,
  host_unreachable,
  network_unreachable,
  network_down,
  addr_in_use,
  addr_not_available,
  broken_pipe,
  unexpected_eof,
  timed_out,
  not_connected,
  permission_denied,
  invalid_data,
  invalid_input,
  would_block,
  interrupted,
  unsupported,
  out_of_memory,
  other,
  // File-system and process kinds.
  not_found,
  already_exists,
  write_zero,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  read_only_filesystem,
  stale_network_file_handle,
  storage_full,
  not_seekable,
  quota_exceeded,
  file_too_large,
  resource_busy,
  executable_file_busy,
  deadlock,
  crosses_devices,
  too_many_links,
  invalid_filename,
  argument_list_too_long,
  // An I/O error of a kind none of the above names.
  uncategorized,
};

// One link of a failure's chain of causes, immediate cause first.
struct ErrorCause {
  enum class Type : std::uint8_t {
    library,  // the HTTP library's own error code
    connect,  // the connection to the server could not be established
    body,     // the response body could not be read
    tls,      // an error of the TLS layer
    io,       // an operating-system I/O error
  };
  Type type = Type::library;
  int library_code = 0;                      // for `library`
  IoErrorKind io_kind = IoErrorKind::other;  // for `io`
  std::optional<int> raw_os_code;            // for `io`: the OS error number, when known
  // For `io`: the I/O error wraps an error of the TLS layer.
  bool wraps_tls = false;
};

// Why a request failed, as the HTTP client observed it.
struct HttpFailure {
  // The client reports the failure as its time limit striking.
  bool timed_out = false;
  // The failure came from sending the request (as opposed to the client not
  // being able to run it at all).
  bool request = false;
  std::vector<ErrorCause> causes;  // immediate cause first; may be empty
};

}  // namespace quillon::http
