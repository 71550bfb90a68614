#pragma once

#include <expected>
#include <system_error>

namespace quillon::platform {

// The outcome of an operating-system call: a value, or the system's error
// number as a std::error_code. Portable code compares it with std::errc
// values (std::errc::file_exists, say); the English texts that reach the
// page or the log are made by the caller, from message() or its own words.
template <typename T>
using OsResult = std::expected<T, std::error_code>;
using OsStatus = OsResult<void>;

}  // namespace quillon::platform
