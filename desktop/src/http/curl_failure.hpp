#pragma once

#include "http/http_failure.hpp"

namespace quillon::http {

// What the client knows about a failed transfer when it ends.
struct CurlFailureFacts {
  int code = 0;               // the library's result code (never success)
  long os_errno = 0;          // the library's last OS error number, 0 for none
  bool connected = false;     // the connection was ready for the request
  bool reading_body = false;  // the final response's headers had arrived
};

// The chain of causes of a failed transfer: the library's code first, then
// the connect or body stage it happened in, then the TLS or OS error under
// it. Called on failures only.
HttpFailure describe_curl_failure(const CurlFailureFacts& facts);

// The kind of an OS error number.
IoErrorKind io_kind_of_errno(long number);

}  // namespace quillon::http
