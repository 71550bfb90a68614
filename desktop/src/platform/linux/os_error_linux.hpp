#pragma once

#include <string>
#include <system_error>

// waitid's id type for a process descriptor; older C library headers lack it.
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quillon::platform {

// The system's text for an errno value, as it goes into our error texts.
inline std::string os_error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace quillon::platform
