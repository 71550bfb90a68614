#pragma once

// How the Linux code calls the system: every call that can be interrupted by
// a signal goes through retry_on_interrupt, and every failure keeps its
// error number.

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>

// waitid's id type for a process descriptor; older C library headers lack it.
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quillon::platform {

// Calls `call` until it no longer fails with EINTR, and returns its last
// result. For calls that report failure as -1 with errno set.
template <typename Call>
auto retry_on_interrupt(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR))
      return result;
  }
}

// An error number as an error value.
inline std::error_code os_error(int error) {
  return {error, std::generic_category()};
}

// The failure errno names now, as the error side of an OsResult.
inline std::unexpected<std::error_code> last_os_error() {
  return std::unexpected(os_error(errno));
}

// The system's text for an error number, where Linux code itself writes a
// text (a log line, a spawn failure the page is shown).
inline std::string os_error_text(int error) {
  return os_error(error).message();
}

}  // namespace quillon::platform
